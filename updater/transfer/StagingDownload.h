// CStagingDownload: the files of an update's item tree fetched into the
// staging folder, without any window. Each file is received under a name no
// staged file can have and moved to its own name only once complete and
// checked against its listed fingerprint. The wizard's download page runs it
// on a worker thread and learns its progress through IDownloadObserver.
#pragma once
#include "AfxString.h"
#include "AfxWorkerLink.h"
#include "FormFetch.h"
#include "UpdateItem.h"
#include <wininet.h>

// Where a download goes; FromInstallation gives the running program's own.
struct DownloadSettings {
    CString strBaseURL;         // ends with "/"
    CString strInstallFolder;   // where the files will be installed
    CString strStagingFolder;   // where they are staged

    static DownloadSettings FromInstallation();
};

// Told by the download's worker thread.
class IDownloadObserver {
public:
    virtual ~IDownloadObserver() = default;
    // The transfer of this file (its path relative to the install folder,
    // without the first backslash) has begun.
    virtual void OnFileStarted(const CString& strRelative) {}
    // The percentages of the current file and of the whole download changed.
    virtual void OnProgress(int nFilePercent, int nTotalPercent) {}
    // One more file lies in the staging folder.
    virtual void OnFileStaged() {}
    // A proxy wants credentials: true to send the request again.
    virtual bool AskCredentials(HINTERNET hRequest) { return false; }
};

class CStagingDownload : private IFormSource {
public:
    // The link's stop ends the transfer in progress, and no further file is
    // begun once the link's owner has gone.
    CStagingDownload(CWorkerLink& link, const DownloadSettings& settings);

    // Downloads every file of the tree, in order; false at the first file
    // that fails (nothing after it is fetched) or once stopped.
    bool Run(const UpdateItem& tree, IDownloadObserver& observer);

private:
    bool DownloadItem(const UpdateItem* pItem);
    bool DownloadFile(const UpdateItem& item);
    bool PrepareStagingFolders() const;
    // IFormSource: each form of the current file over its own transfer.
    bool Fetch(const CString& strUrlPath, long long nListedSize, bool bSha256, const CString& strTarget,
               ReceivedDigests& digests) override;
    bool IsStopped() override { return !m_link.IsAttached(); }
    CString GetWorkFolder() const { return m_settings.strStagingFolder + L"\\update"; }
    static void OnBlock(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext);
    static bool OnCredentials(HINTERNET hRequest, void* pContext);

    CWorkerLink& m_link;
    DownloadSettings m_settings;
    IDownloadObserver* m_pObserver = nullptr;
    // The bytes the run plans to fetch: each file's first form, and the
    // size of every later form a file falls back to.
    long long m_nTotalSize = 0;
    long long m_nReceived = 0;
    // The percentages last reported; a block that would not change them
    // costs nothing.
    int m_nShownFilePercent = 0;
    int m_nShownTotalPercent = 0;
    CString m_strCurrentFile;    // relative path of the file being fetched
    int m_nFetchesOfFile = 0;
};
