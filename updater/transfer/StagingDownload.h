// CStagingDownload: the files of an update's item tree fetched into the
// staging folder, without any window. Each file is received under a name no
// staged file can have and moved to its own name only once complete and
// checked against its listed fingerprint. Small files come a few at once,
// each over a connection of its own (see CParallelFetch), after those the
// release's pack serves have come in a few requests (CPackFetch). A patch or
// a compressed copy is decoded on a thread of its own (CDecodeQueue) while
// its lane fetches the next file; one that fails sends its file back to a
// lane for its next form. The wizard's
// download page runs it on a worker thread and learns its progress through
// IDownloadObserver.
#pragma once
#include "AfxString.h"
#include "AfxWorkerLink.h"
#include "DecodeQueue.h"
#include "DiskReserve.h"
#include "FormFetch.h"
#include "PackFetch.h"
#include "ParallelFetch.h"
#include "UpdateItem.h"
#include <map>
#include <memory>
#include <mutex>
#include <wininet.h>

// Files fetched at once over as many connections: more hide more of the
// line's latency (measured with 20 ms a request: 26 ms a file over one
// connection, 7.7 over four, 5.4 over six), but each costs the server one.
const int kDownloadConnections = 6;
// From this size on (as the list gives it) a file is fetched on its own
// lane, one at a time in list order.
const int kLargeFileSize = 1024 * 1024;

// Decodes run beside the lanes on up to this many threads (fewer on a
// processor with fewer cores), with at most kDecodesWaiting forms waiting.
const int kDecodeThreads = 4;
const size_t kDecodesWaiting = 8;

// How long a stopped run may take to end with its lanes' files deleted: a
// transfer stops after the block in progress, a read that waits for data
// returns within the transfer's time-out (3000 ms), and decoding stops
// within 0.5 s; the rest is room for a loaded machine.
const DWORD kDownloadStopMilliseconds = 6000;

// Where a download goes; FromInstallation gives the running program's own.
struct DownloadSettings {
    CString strBaseURL;         // ends with "/"
    CString strInstallFolder;   // where the files will be installed
    CString strStagingFolder;   // where they are staged
    int nConnections = kDownloadConnections;
    // The list's signature verified with a list key: its sizes come from the
    // publisher and are exact, so a file's listed size bounds its transfer.
    // Either way no transfer takes the staging volume's reserve of free
    // space (CDiskReserve).
    bool bListSigned = false;

    static DownloadSettings FromInstallation();
};

// Told by the download's threads, one call at a time.
class IDownloadObserver {
public:
    virtual ~IDownloadObserver() = default;
    // The transfer of this file (its path relative to the install folder,
    // without the first backslash) has begun; it is the current file.
    virtual void OnFileStarted(const CString& strRelative) {}
    // The percentages of the current file (the one started last) and of the
    // whole download changed.
    virtual void OnProgress(int nFilePercent, int nTotalPercent) {}
    // One more file lies in the staging folder.
    virtual void OnFileStaged() {}
    // A proxy wants credentials: true to send the request again.
    virtual bool AskCredentials(HINTERNET hRequest) { return false; }
};

class CStagingDownload : private CParallelFetch::IWork, private CPackFetch::IHost {
public:
    // The link's stop ends the transfers in progress, and no further file is
    // begun once the link's owner has gone.
    CStagingDownload(CWorkerLink& link, const DownloadSettings& settings);

    // Downloads every file of the tree, taken in order; false once a file
    // fails (every transfer then stops, and no further file is begun) or
    // once stopped.
    bool Run(const UpdateItem& tree, IDownloadObserver& observer);

private:
    // A lane's fetches of its current file, in each of the forms tried.
    class CLaneForms : public IFormSource {
    public:
        CLaneForms(CStagingDownload& run, size_t nItem) : m_run(run), m_nItem(nItem) {}
        bool Fetch(const CString& strUrlPath, long long nListedSize, FetchBound bound, bool bSha256,
                   const CString& strTarget, ReceivedDigests& digests) override;
        bool IsStopped() override;
        bool ClaimDisk(unsigned long long nBytes) override { return m_run.m_reserve.Claim(nBytes); }
        void GiveBackDisk(unsigned long long nBytes) override { m_run.m_reserve.Settle(nBytes); }
        // The decode runs beside the next large file's transfer.
        void FormArrived() override { m_run.m_pFetch->EndLargeTurn(m_nItem); }

        CStagingDownload& m_run;
        size_t m_nItem;
        int m_nFetches = 0;
        bool m_bNoAnswer = false;   // the last fetch got no answer at all
        long long m_nTotalChange = 0;   // what the fetches changed the total by
        long long m_nReceived = 0;      // what they received
    };
    // One file's forms, tried by its lane and, once a form has arrived, by
    // a decoding thread.
    struct CFileForms {
        CFileForms(CStagingDownload& run, const UpdateItem& item, size_t nItem, const FormPaths& paths)
            : source(run, nItem), forms(item, paths, source), strFormFile(paths.strFormFile), strResult(paths.strResult)
        {
        }
        CLaneForms source;
        CItemForms forms;
        CString strFormFile;
        CString strResult;
    };
    // One transfer, for the progress of its blocks.
    struct FileBlocks {
        CStagingDownload* pRun;
        size_t nItem;
        long long nReceived;   // reported for this transfer
    };

    CParallelFetch::Outcome FetchItem(size_t nItem, int nLane) override;
    // The files the pack serves, staged; m_files keeps the others.
    void FetchPackPieces();
    bool IsStopped() override;
    void PieceStarted(size_t nFile) override;
    void PieceBytes(size_t nFile, long long nBytes, long long nSoFar, long long nPieceSize) override;
    bool PieceTarget(size_t nFile, CString& strTarget) override;
    void PieceStaged(size_t) override { ReportStaged(); }
    CDiskReserve* Reserve() override { return &m_reserve; }
    bool AskCredentials(HINTERNET hRequest) override { return OnCredentials(hRequest, this); }
    CParallelFetch::Outcome DownloadFile(const UpdateItem& item, size_t nItem, int nLane);
    // What became of a file once its forms have ended in step.
    CParallelFetch::Outcome Conclude(CFileForms& file, CItemForms::Step step);
    // On a decoding thread: the rest of a file whose form has arrived.
    void DecodeFile(const std::shared_ptr<CFileForms>& pFile);
    bool IsStopping();
    bool CollectFiles(const UpdateItem* pItem);
    bool PrepareStagingFolders() const;
    CString GetWorkFolder() const { return m_settings.strStagingFolder + L"\\update"; }
    // A lane's name for what it receives; the first lane's is the name a
    // download over one connection uses.
    CString LanePath(const wchar_t* pszName, int nLane) const;
    // A file's own name for what it receives and decodes, once its lane
    // may move on to the next file.
    CString ItemPath(const wchar_t* pszName, size_t nItem) const;
    // The most bytes a transfer of nListedSize, bounded as bound says, may bring.
    unsigned long long MaxLengthOf(long long nListedSize, FetchBound bound) const;
    void AddToTotal(long long nBytes) override;
    void ReportStarted(size_t nItem, const CString& strRelative);
    void ReportStaged();
    static void OnBlock(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext);
    static bool OnCredentials(HINTERNET hRequest, void* pContext);

    CWorkerLink& m_link;
    DownloadSettings m_settings;
    CDiskReserve m_reserve;   // of the staging volume, for every lane
    IDownloadObserver* m_pObserver = nullptr;
    std::vector<const UpdateItem*> m_files;   // the tree's files, in order
    CParallelFetch* m_pFetch = nullptr;
    CDecodeQueue* m_pDecodes = nullptr;
    // A file whose decode failed, to be fetched on in its next form by the
    // lane that takes it again; handed over under the fetch's lock.
    std::vector<std::shared_ptr<CFileForms>> m_unserved;
    HANDLE m_hRunStop = nullptr;    // the run's own stop event, while it runs
    size_t m_nPackStaged = 0;       // files the pack served
    // Install folders the pack's files were checked against; pieces are
    // staged on a few threads at once.
    std::map<CString, DWORD> m_packFolders;
    std::mutex m_packMutex;

    // Progress, and every call of the observer, under m_progressMutex.
    std::mutex m_progressMutex;
    std::mutex m_promptMutex;   // one credential prompt at a time
    // The bytes the run plans to fetch: each file's first form, and the
    // size of every later form a file falls back to.
    long long m_nTotalSize = 0;
    long long m_nReceived = 0;
    size_t m_nCurrentFile = 0;   // the file started last
    // The percentages last reported; a block that would not change them
    // costs nothing.
    int m_nShownFilePercent = 0;
    int m_nShownTotalPercent = 0;
};
