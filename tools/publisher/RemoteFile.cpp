/*
 * Fetches a URL under a size bound and a time budget, giving the caller either the body or its
 * digests. FetchWhole and FetchDigests both go through RunWithinBudget, which puts a FetchJob on a
 * worker where RunFetchJob downloads into a temporary file and fills in the results. Worker and
 * caller share the job through a shared_ptr, and the caller reads it only once the worker has
 * ended.
 */
#include "RemoteFile.h"
#include "FileBytes.h"
#include "FileDigests.h"
#include "HttpDownloader.h"
#include "AfxWorkerLink.h"
#include <memory>

namespace {
// A file of this run's own in the temporary folder, removed when the object goes.
class CTemporaryFile {
public:
    CTemporaryFile()
    {
        wchar_t szFolder[MAX_PATH] = {}, szPath[MAX_PATH] = {};
        const DWORD n = GetTempPathW(MAX_PATH, szFolder);
        // GetTempPathW returns the size it needs when the buffer is too small, hence the upper
        // check. With 0 as its number, GetTempFileNameW also creates the file, which reserves the
        // name. On failure m_strPath stays empty, which Fetch tests for.
        if (n > 0 && n < MAX_PATH && GetTempFileNameW(szFolder, L"pbv", 0, szPath)) m_strPath = szPath;
    }
    ~CTemporaryFile()
    {
        if (!m_strPath.IsEmpty()) DeleteFileW(m_strPath);
    }
    // A copy would delete the same file a second time, possibly while the other object still uses
    // it.
    CTemporaryFile(const CTemporaryFile&) = delete;
    CTemporaryFile& operator=(const CTemporaryFile&) = delete;
    const CString& GetPath() const { return m_strPath; }

private:
    CString m_strPath;
};

CString ReceiveProblem(const CHttpDownloader& downloader, ULONGLONG nMaxBytes)
{
    CString strTooLong;
    strTooLong.Format(L"the server sends more than the %I64u byte(s) expected", nMaxBytes);
    switch (downloader.GetFailure()) {
    case CHttpDownloader::FailNoLength: return L"the server sent it without a length";
    case CHttpDownloader::FailTooLong: return strTooLong;
    case CHttpDownloader::FailBroken: return L"the transfer broke off";
    case CHttpDownloader::FailLocal: return L"the temporary copy could not be written";
    default: return L"it could not be received";
    }
}

FetchAnswer Fetch(const CString& strURL, ULONGLONG nMaxBytes, CFileDigests* pDigests, const CString& strTarget,
                  CWorkerLink& link)
{
    FetchAnswer answer;
    if (strTarget.IsEmpty()) {
        answer.strProblem.Format(L"no temporary file (GetTempFileNameW failed with %lu)", GetLastError());
        return answer;
    }
    CHttpDownloader downloader;
    downloader.m_nMaxLength = nMaxBytes;
    downloader.m_pDigest = pDigests;
    // Set up before Open, so that a stop request can reach the downloader while it is still
    // connecting, and not only during the transfer.
    CTransferStopScope stop(link, downloader.GetStopEvent());
    const bool bOpened = downloader.Open(strURL);
    // Taken before the result is looked at, so the caller gets the status of a request that failed
    // to open as well.
    answer.dwStatus = downloader.GetStatusCode();
    if (!bOpened) {
        answer.bTooLong = downloader.GetFailure() == CHttpDownloader::FailTooLong;
        answer.strProblem = answer.bTooLong ? ReceiveProblem(downloader, nMaxBytes) : downloader.GetOpenFailure();
        return answer;
    }
    answer.bReceived = downloader.DownloadToFile(strTarget, nullptr, nullptr);
    answer.nBytes = downloader.GetBytesInFile();
    if (!answer.bReceived) {
        answer.bTooLong = downloader.GetFailure() == CHttpDownloader::FailTooLong;
        answer.strProblem = ReceiveProblem(downloader, nMaxBytes);
    }
    return answer;
}

// One request, received into its own temporary file, and what was made of it.
struct FetchJob {
    // The temporary file lives as long as the job, so it is deleted when the last shared_ptr to
    // the job goes, be that the caller's or a late worker's.
    CString strURL;
    ULONGLONG nMaxBytes = 0;
    bool bDigests = false;
    CTemporaryFile file;
    CFileDigests digests;
    FetchAnswer answer;
    std::string bytes;
    CString strSha1, strSha256;
};

void RunFetchJob(FetchJob& job, CWorkerLink& link)
{
    // SHA-256 has to be asked for before the transfer, since the digests are fed while the bytes
    // arrive.
    if (job.bDigests) job.digests.ComputeSha256();
    job.answer = Fetch(job.strURL, job.nMaxBytes, job.bDigests ? &job.digests : nullptr, job.file.GetPath(), link);
    if (!job.answer.bReceived) return;
    if (job.bDigests) {
        job.strSha1 = job.digests.FingerprintText();
        job.strSha256 = job.digests.Sha256Text();
        return;
    }
    FileReadFailure failure;
    // A body that arrived but cannot be read back is turned into "not received", so bReceived also
    // vouches for the bytes.
    if (!ReadWholeFile(job.file.GetPath(), job.nMaxBytes, job.bytes, &failure)) {
        job.answer.bReceived = false;
        job.answer.strProblem.Format(L"the temporary copy could not be read (%s failed with %lu)", failure.pszCall,
                                     failure.dwError);
    }
}

// The job on a worker within its time budget; a late one is left to end by
// itself (its transfer is asked to stop) and counts as not received.
std::shared_ptr<FetchJob> RunWithinBudget(const CString& strURL, ULONGLONG nMaxBytes, bool bDigests)
{
    auto pJob = std::make_shared<FetchJob>();
    pJob->strURL = strURL;
    pJob->nMaxBytes = nMaxBytes;
    pJob->bDigests = bDigests;
    const DWORD dwBudget = FetchBudgetMilliseconds(nMaxBytes);
    // The lambda holds pJob by value. That keeps the job alive for a worker that outlasts this
    // call; a reference would dangle by then.
    switch (RunWorkWithin(dwBudget, [pJob](CWorkerLink& link) { RunFetchJob(*pJob, link); })) {
    case WorkOutcome::Ended:
        return pJob;
    case WorkOutcome::NotStarted:
        break;
    case WorkOutcome::Late: {
        // The worker still owns the job: the caller gets one of its own.
        auto pLate = std::make_shared<FetchJob>();
        // The answer goes into a fresh job because the late worker may still be writing to the
        // first one.
        pLate->answer.strProblem.Format(L"it did not arrive within %lu s (the publisher allows %lu s and 1 s per MiB "
                                        L"it may bring)", dwBudget / 1000, kFetchFloorMilliseconds / 1000);
        return pLate;
    }
    }
    auto pFailed = std::make_shared<FetchJob>();
    pFailed->answer.strProblem.Format(L"no worker for the request (the thread could not be started: error %lu)",
                                      GetLastError());
    return pFailed;
}
}

DWORD FetchBudgetMilliseconds(ULONGLONG nMaxBytes)
{
    const ULONGLONG kMiB = 1024 * 1024, kMostMs = 0x7FFFFFFF;
    // Rounds up without adding to nMaxBytes first, which could overflow near the top of the range.
    // A bound of 10 MiB and one byte counts as 11 MiB and gets 60000 + 11 * 1000 = 71000 ms.
    const ULONGLONG nMiB = nMaxBytes / kMiB + (nMaxBytes % kMiB ? 1 : 0);
    // The limit is tested before multiplying, so the product cannot wrap. From 2147423 MiB on the
    // budget stays at 0x7FFFFFFF ms, which also makes the cast to DWORD lossless.
    const ULONGLONG nMs = nMiB >= (kMostMs - kFetchFloorMilliseconds) / 1000 ? kMostMs : kFetchFloorMilliseconds + nMiB * 1000;
    return static_cast<DWORD>(nMs);
}

FetchAnswer FetchWhole(const CString& strURL, ULONGLONG nMaxBytes, std::string& bytes)
{
    const std::shared_ptr<FetchJob> pJob = RunWithinBudget(strURL, nMaxBytes, false);
    // Swapping spares a copy of the body. On failure the caller's bytes are left as they were, so
    // they mean something only when bReceived is set.
    if (pJob->answer.bReceived) bytes.swap(pJob->bytes);
    return pJob->answer;
}

FetchAnswer FetchDigests(const CString& strURL, ULONGLONG nMaxBytes, CString& strSha1, CString& strSha256)
{
    const std::shared_ptr<FetchJob> pJob = RunWithinBudget(strURL, nMaxBytes, true);
    // The same holds here: both digest strings are written together or not at all.
    if (pJob->answer.bReceived) {
        strSha1 = pJob->strSha1;
        strSha256 = pJob->strSha256;
    }
    return pJob->answer;
}
