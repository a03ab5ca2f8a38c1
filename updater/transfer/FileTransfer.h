// CFileTransfer: one file of an update, fetched into its target with
// CHttpDownloader. A transfer that breaks after it began (connection closed
// or reset, time-out while receiving) is tried again up to three times after
// a short growing pause, asking the server for the rest only; a server that
// answers with the whole file starts it again from its first byte. An error
// status is never retried. The fingerprint (and the SHA-256 when asked for)
// is computed from the bytes as they are written, so the file is never read
// back.
#pragma once
#include "HttpDownloader.h"
#include "FileDigests.h"

class CFileTransfer {
public:
    static const int kRetries = 3;

    CFileTransfer(const CString& strURL, const CString& strTarget);
    CFileTransfer(const CFileTransfer&) = delete;
    CFileTransfer& operator=(const CFileTransfer&) = delete;

    // The first request; false when it cannot be made or is refused.
    bool Open();
    // Receives the whole file into the target, resuming as described above.
    // The callback sees the running count of the file; a block that only
    // fetches again what an earlier try had reported is reported with size
    // 0, so that sizes summed over a run count every byte once.
    bool Receive(DownloadProgressProc pfnCallback, void* pContext);
    void Close() { m_downloader.Close(); }
    // Asked on every try when credentials are wanted (see CHttpDownloader).
    void SetCredentialPrompt(CredentialPromptProc pfnPrompt, void* pContext)
    {
        m_downloader.m_pfnCredentialPrompt = pfnPrompt;
        m_downloader.m_pCredentialContext = pContext;
    }

    // Bounds of every try: a body longer than nMaxLength fails without a
    // byte beyond it written (see CHttpDownloader::m_nMaxLength), and every
    // write claims its bytes in the reserve first, when one is given.
    void SetBounds(ULONGLONG nMaxLength, CDiskReserve* pReserve)
    {
        m_downloader.m_nMaxLength = nMaxLength;
        m_downloader.m_pDiskReserve = pReserve;
    }

    // The stop event of every try (see CHttpDownloader::GetStopEvent); a
    // stop during a pause ends the transfer at once.
    HANDLE GetStopEvent() const { return m_downloader.GetStopEvent(); }
    // The SHA-256 too is computed from the bytes as they are written; call
    // before Receive.
    void ComputeSha256() { m_digest.ComputeSha256(); }
    // The fingerprint text of the bytes Receive wrote (after it succeeded).
    CString GetFingerprint() { return m_digest.FingerprintText(); }
    // Their SHA-256 text, when asked for; else empty.
    CString GetSha256() { return m_digest.Sha256Text(); }
    // Why the last try failed, and the status of its answer (0: none came).
    CHttpDownloader::Failure GetFailure() const { return m_downloader.GetFailure(); }
    DWORD GetStatusCode() const { return m_downloader.GetStatusCode(); }
    // How many times the transfer was tried again.
    int GetRetries() const { return m_nRetries; }

private:
    static void OnBlock(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext);
    bool Reopen();

    CString m_strURL;
    CString m_strTarget;
    CHttpDownloader m_downloader;
    CFileDigests m_digest;
    DownloadProgressProc m_pfnCallback = nullptr;
    void* m_pContext = nullptr;
    ULONGLONG m_nReported = 0;   // the furthest byte count reported so far
    int m_nRetries = 0;
};
