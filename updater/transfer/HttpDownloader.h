// CHttpDownloader: fetches one file with an HTTP GET and writes the response
// body to a local file, reporting after every block. Lives on a worker's
// stack for one file: construct, Open, DownloadToFile when Open succeeded,
// Close. No operation throws; failures are reported as false, and why is
// kept for the caller (a broken transfer may be resumed, a refused one not).
#pragma once
#include "AfxHandle.h"
#include "AfxString.h"
#include "InternetHandles.h"
#include "ResumeValidator.h"
#include <memory>

class CBufferedFileWriter;
class CDiskReserve;
class CFile;
class CFileDigests;

// Called after every block written: the block's size, the bytes written so
// far for this file, the declared total length (its low 32 bits), and the
// context given to DownloadToFile.
typedef void (*DownloadProgressProc)(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext);

// Called when the proxy (407) or the server (401) asks for credentials, with
// the request and the context given beside it; true when the request is to
// be sent again with the credentials now set on it.
typedef bool (*CredentialPromptProc)(HINTERNET hRequest, void* pContext);

class CHttpDownloader {
public:
    // Why the last Open or DownloadToFile failed.
    enum Failure {
        FailNone,
        FailUnreachable,   // bad URL, no connection or no answer in time, endless redirections
        FailStatus,        // an answer with a status outside 200..299
        FailNoLength,      // a body without a declared length
        FailTooLong,       // a body longer than m_nMaxLength (its file is deleted)
        FailBroken,        // the body ended early: connection closed or reset, time-out
        FailStopped,       // the stop event
        FailLocal,         // the target could not be created or written
    };

    CHttpDownloader();
    ~CHttpDownloader();
    CHttpDownloader(const CHttpDownloader&) = delete;
    CHttpDownloader& operator=(const CHttpDownloader&) = delete;

    // Sends a GET for the URL; true when the final answer has a status from
    // 200 to 299. What was created stays held until Close.
    bool Open(const CString& strURL);
    // The same, asking only for the bytes from nOffset on. When the answer
    // continues the body there (IsResumed), DownloadToFile keeps the
    // target's first nOffset bytes; any other success starts the file anew.
    // After an earlier Open of the same URL the rest is asked for at the URL
    // that answered it and must be of the same body (CResumeValidator); a
    // range of another body, or a 416, is followed by a request for the
    // whole body.
    bool OpenFrom(const CString& strURL, ULONGLONG nOffset);
    // Sends a GET for the URL with extra header lines (each ending in CR LF,
    // a Range of several spans); true for a final status from 200 to 299.
    // No resume: the answer is taken as it comes.
    bool OpenWithHeaders(const CString& strURL, const CString& strHeaders);
    // Takes the body of an open request block by block, in order.
    class IBodySink {
    public:
        virtual ~IBodySink() = default;
        // False ends the transfer (FailLocal): the bytes are not what was asked.
        virtual bool Take(const BYTE* pData, UINT nSize) = 0;
    };
    // Hands the body of the open request to sink; true once all of it went
    // (the declared length, or without one the body to its end), bounded by
    // m_nMaxLength and stopped by the stop event as DownloadToFile is.
    bool ReceiveToSink(IBodySink& sink);
    // Receives the body of the open request into strPath (created, or
    // truncated when it exists). True only when the whole declared length
    // was written.
    bool DownloadToFile(const CString& strPath, DownloadProgressProc pfnCallback, void* pContext);
    // Releases the request, the connection and the session; safe at any time.
    void Close();

    // Another thread may signal this event to stop the transfer: a running
    // DownloadToFile stops after the block in progress, a later one at once.
    // A signal from before the first Open (the event is created signalled)
    // does not count.
    HANDLE GetStopEvent() const { return m_hStopEvent.Get(); }

    Failure GetFailure() const { return m_failure; }
    // The status of the final answer; 0 when none came.
    DWORD GetStatusCode() const { return m_dwStatus; }
    // Why the last Open failed, for the log: the status and what it means,
    // or the error of a request that got no answer (TransferFailure.h).
    const CString& GetOpenFailure() const { return m_strOpenFailure; }
    // The system or WinINet error of a request that got no answer; 0 when
    // an answer came or the request was never made.
    DWORD GetOpenError() const { return m_dwOpenError; }
    bool IsResumed() const { return m_nResumeOffset > 0; }
    // The target's length when DownloadToFile returned.
    ULONGLONG GetBytesInFile() const { return m_nBytesInFile; }
    // A header of the final answer (HTTP_QUERY_CONTENT_ENCODING ...); false
    // when it has none or no answer came.
    bool QueryResponseHeader(DWORD dwInfoLevel, CString& strValue) const;

private:
    // Forgets the last request's answer and failure before a new one to strURL.
    void BeginRequest(const CString& strURL);
    bool SendGetRequest(ULONGLONG nOffset);
    bool FollowRedirections(CString& strCurrent, const wchar_t* pszHeaders);
    bool SendOneRequest(const CString& strURL, const wchar_t* pszHeaders);
    bool AcceptRange(ULONGLONG nOffset);
    bool RetryWithCredentials(const CString& strURL, const wchar_t* pszHeaders);
    bool ReceiveToFile(CFile& file, DownloadProgressProc pfnCallback, void* pContext);
    bool ReceiveBlocks(CBufferedFileWriter& writer, ULONGLONG nTotal, DownloadProgressProc pfnCallback,
                       void* pContext);
    void ClearStaleStop();
    bool Fail(Failure failure);
    bool FailOpen(Failure failure, const CString& strWhy);
    void LogReceiveFailure() const;
    void LogSendFailure(const CString& strWhat, DWORD dwError);

public:
    CString m_strURL;
    DWORD m_dwTimeout = 3000;   // connect and receive time-out, milliseconds
    // A body declared or received longer than this fails, with no byte
    // beyond it written, and its file is deleted; 0 allows only an empty body.
    static const ULONGLONG kNoLimit = ~0ULL;
    ULONGLONG m_nMaxLength = kNoLimit;
    // When set, every write to the target first claims its bytes there; a
    // refusal fails the transfer as a full disk would (FailLocal).
    CDiskReserve* m_pDiskReserve = nullptr;
    // When set, sees every byte written to the target, in order; started
    // over when a body is written from its first byte.
    CFileDigests* m_pDigest = nullptr;
    // Asked for credentials when a 407 or 401 comes; null: never asked, and
    // the answer is refused like any other status.
    CredentialPromptProc m_pfnCredentialPrompt = nullptr;
    void* m_pCredentialContext = nullptr;

private:
    std::unique_ptr<CHttpFile> m_pFile;
    std::shared_ptr<CInternetSession> m_pSession;
    std::unique_ptr<CHttpConnection> m_pConnection;
    CHandle m_hStopEvent;
    bool m_bStopArmed = false;
    Failure m_failure = FailNone;
    CString m_strOpenFailure;
    DWORD m_dwOpenError = ERROR_SUCCESS;
    DWORD m_dwStatus = 0;
    ULONGLONG m_nResumeOffset = 0;
    ULONGLONG m_nBytesInFile = 0;
    CResumeValidator m_resume;   // of the last whole answer, kept across Close
};
