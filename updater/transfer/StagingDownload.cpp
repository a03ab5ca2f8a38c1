#include "StagingDownload.h"
#include "DiagnosticLog.h"
#include "FileTransfer.h"
#include "FolderTree.h"
#include "RequestUrl.h"
#include "Settings.h"
#include <algorithm>
#include <exception>
#include <thread>

namespace {
int Percent(long long nPart, long long nWhole)
{
    return nWhole == 0 ? 100 : static_cast<int>(nPart * 100 / nWhole);
}

// No connection, or one closed without an answer: what a server that takes
// no more connections does. A status is the server's answer.
bool GotNoAnswer(const CFileTransfer& transfer)
{
    return transfer.GetFailure() == CHttpDownloader::FailUnreachable ||
           (transfer.GetFailure() == CHttpDownloader::FailStatus && transfer.GetStatusCode() == 0);
}

// A lane's file, gone whatever became of its transfer.
void DeleteLaneFile(const CString& strPath)
{
    if (DeleteFileW(strPath)) return;
    const DWORD dwError = GetLastError();
    if (dwError != ERROR_FILE_NOT_FOUND) LogFailure(L"download: removing " + strPath, L"DeleteFileW", dwError);
}

bool MoveIntoStaging(const CString& strPartial, const CString& strTarget)
{
    CreateFolderForFile(strTarget);
    if (MoveFileExW(strPartial, strTarget, MOVEFILE_REPLACE_EXISTING)) return true;
    LogFailure(L"download: staging " + strTarget, L"MoveFileExW", GetLastError());
    return false;
}
}

DownloadSettings DownloadSettings::FromInstallation()
{
    DownloadSettings settings;
    settings.strBaseURL = GetUpdateURL();
    settings.strInstallFolder = GetModuleFolder();
    settings.strStagingFolder = GetUpdateFolder();
    return settings;
}

CStagingDownload::CStagingDownload(CWorkerLink& link, const DownloadSettings& settings)
    : m_link(link), m_settings(settings), m_reserve(settings.strStagingFolder)
{
}

bool CStagingDownload::Run(const UpdateItem& tree, IDownloadObserver& observer)
{
    m_pObserver = &observer;
    m_nTotalSize = GetPlannedFetchSize(tree);
    m_nReceived = 0;
    m_nCurrentFile = 0;
    m_nShownFilePercent = 0;
    m_nShownTotalPercent = 0;
    m_files.clear();
    // A broken tree still has the files before the break fetched.
    const bool bWhole = CollectFiles(&tree);

    // The link's stop reaches every transfer through the run's own event.
    CLogBatch logBatch;
    CHandle hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CTransferStopScope stopScope(m_link, hStop.Get());
    m_hRunStop = hStop.Get();
    FetchPackPieces();
    std::vector<bool> large;
    for (const UpdateItem* pFile : m_files) large.push_back(pFile->m_nSize >= kLargeFileSize);
    CParallelFetch fetch(m_settings.nConnections, large);
    m_pFetch = &fetch;
    m_unserved.assign(m_files.size(), nullptr);
    const unsigned nCores = std::thread::hardware_concurrency();
    const int nDecodeThreads = nCores == 0 ? 1 : std::min(kDecodeThreads, static_cast<int>(nCores));
    bool bFetched = m_files.empty();
    // A stop during the pack's answer begins no file after it.
    if (!bFetched && !IsStopped()) {
        CDecodeQueue decodes(nDecodeThreads, kDecodesWaiting);
        m_pDecodes = &decodes;
        bFetched = fetch.Run(*this, hStop.Get());
        // Run ends with every decode released but when stopped: the decodes
        // still running hear the stop as the lanes did.
        decodes.WaitUntilIdle([&] {
            if (WaitForSingleObject(hStop.Get(), 0) == WAIT_OBJECT_0) fetch.Stop();
        });
        m_pDecodes = nullptr;
    }
    m_unserved.clear();
    m_pFetch = nullptr;
    m_hRunStop = nullptr;
    const size_t nStaged = m_files.size() + m_nPackStaged;
    if (nStaged > 0 && bWhole && bFetched) {
        CString strLine;
        strLine.Format(L"download: %u files staged", static_cast<unsigned>(nStaged));
        LogLine(strLine);
    }
    return bWhole && bFetched;
}

void CStagingDownload::FetchPackPieces()
{
    m_nPackStaged = 0;
    m_packFolders.clear();
    // Each file's own road says why a staging folder cannot be used.
    if (m_files.size() < 2 || !PrepareStagingFolders()) return;
    CPackFetch pack(*this, m_settings.strBaseURL, GetWorkFolder());
    std::vector<char> staged;
    pack.Run(m_files, m_hRunStop, staged);
    std::vector<const UpdateItem*> left;
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (!staged[i]) left.push_back(m_files[i]);
    }
    m_nPackStaged = m_files.size() - left.size();
    m_files.swap(left);
}

bool CStagingDownload::IsStopped()
{
    return !m_link.IsAttached() || WaitForSingleObject(m_hRunStop, 0) == WAIT_OBJECT_0;
}

void CStagingDownload::PieceStarted(size_t nFile)
{
    ReportStarted(nFile, m_files[nFile]->m_strPath.Mid(1));
}

void CStagingDownload::PieceBytes(size_t nFile, long long nBytes, long long nSoFar, long long nPieceSize)
{
    FileBlocks blocks = { this, nFile, 0 };
    OnBlock(static_cast<int>(nBytes), static_cast<int>(nSoFar), static_cast<DWORD>(nPieceSize), &blocks);
}

bool CStagingDownload::PieceTarget(size_t nFile, CString& strTarget)
{
    // As on the file's own road, which then fails the download for it.
    const UpdateItem& item = *m_files[nFile];
    {
        std::lock_guard<std::mutex> lock(m_packMutex);
        if (FileTargetClashes(m_settings.strInstallFolder, item.m_strPath, &m_packFolders)) return false;
    }
    strTarget = m_settings.strStagingFolder + item.m_strPath;
    return true;
}

bool CStagingDownload::CollectFiles(const UpdateItem* pItem)
{
    if (!pItem) return false;
    if (!pItem->IsContainer()) {
        m_files.push_back(pItem);
        return true;
    }
    for (const UpdateItem* pSub : pItem->m_subItems) {
        if (!CollectFiles(pSub)) return false;
    }
    return true;
}

// The staging folder and its work folder, as real folders: a link put in
// their place is removed, never written through.
bool CStagingDownload::PrepareStagingFolders() const
{
    // Nothing is created below a staging folder that is still a link.
    if (!MakeRealFolder(m_settings.strStagingFolder) || IsLinkPath(m_settings.strStagingFolder)) return false;
    return MakeRealFolder(GetWorkFolder()) && !IsLinkPath(GetWorkFolder());
}

CString CStagingDownload::LanePath(const wchar_t* pszName, int nLane) const
{
    CString strPath;
    if (nLane == 0) strPath.Format(L"%s\\%s", GetWorkFolder().GetString(), pszName);
    else strPath.Format(L"%s\\%s-%d", GetWorkFolder().GetString(), pszName, nLane + 1);
    return strPath;
}

CString CStagingDownload::ItemPath(const wchar_t* pszName, size_t nItem) const
{
    CString strPath;
    strPath.Format(L"%s\\%s-item%u", GetWorkFolder().GetString(), pszName, static_cast<unsigned>(nItem + 1));
    return strPath;
}

unsigned long long CStagingDownload::MaxLengthOf(long long nListedSize, FetchBound bound) const
{
    // An unsigned list's sizes may be wrong and are taken as they come; the
    // reserve alone bounds such a file.
    if (bound == FetchListedFile && !m_settings.bListSigned) return CHttpDownloader::kNoLimit;
    return nListedSize > 0 ? static_cast<unsigned long long>(nListedSize) : 0;
}

CParallelFetch::Outcome CStagingDownload::FetchItem(size_t nItem, int nLane)
{
    // No file is begun once the link's owner has gone.
    if (!m_link.IsAttached()) return CParallelFetch::Failed;
    return DownloadFile(*m_files[nItem], nItem, nLane);
}

CParallelFetch::Outcome CStagingDownload::DownloadFile(const UpdateItem& item, size_t nItem, int nLane)
{
    // A file can never take a folder's place: failing here keeps such a
    // list from being staged, discarded by the installation and offered again.
    if (FileTargetClashes(m_settings.strInstallFolder, item.m_strPath)) {
        LogLine(L"download: " + item.m_strPath + L" would take a folder's place");
        return CParallelFetch::Failed;
    }
    if (!PrepareStagingFolders()) {
        LogLine(L"download: the staging folder is not a real folder");
        return CParallelFetch::Failed;
    }
    FormPaths paths;
    paths.strPlainUrlPath = ItemPathForUrl(item.m_strPath);
    paths.strInstalledFile = m_settings.strInstallFolder + item.m_strPath;
    // A file with forms to decode may be decoded while its lane fetches
    // the next file, so its names are its own.
    const bool bOwnNames = !ChooseForms(item).empty();
    paths.strFormFile = bOwnNames ? ItemPath(L"form", nItem) : LanePath(L"form", nLane);
    paths.strResult = bOwnNames ? ItemPath(L"download", nItem) : LanePath(L"download", nLane);
    // A file whose decode failed goes on with its next form.
    std::shared_ptr<CFileForms> pFile = std::move(m_unserved[nItem]);
    if (!pFile) pFile = std::make_shared<CFileForms>(*this, item, nItem, paths);
    const CItemForms::Step step = pFile->forms.FetchNext();
    if (step != CItemForms::Arrived) return Conclude(*pFile, step);
    if (m_pDecodes->Submit([this, pFile] { DecodeFile(pFile); }, [this] { return IsStopping(); }))
        return CParallelFetch::Held;
    DeleteLaneFile(paths.strFormFile);
    return Conclude(*pFile, CItemForms::Failed);
}

bool CStagingDownload::IsStopping()
{
    return !m_link.IsAttached() || m_pFetch->IsStopping();
}

CParallelFetch::Outcome CStagingDownload::Conclude(CFileForms& file, CItemForms::Step step)
{
    // Received under a name no staged file can have, and moved to its own
    // name only once complete and checked: a cancelled or killed download
    // never leaves a file that could be taken for a staged one.
    const CString strTarget = m_settings.strStagingFolder + file.forms.GetItem().m_strPath;
    if (step != CItemForms::Served || !MoveIntoStaging(file.strResult, strTarget)) {
        DeleteLaneFile(file.strResult);
        if (!file.source.m_bNoAnswer) return CParallelFetch::Failed;
        // Fetched again by another lane: the total plans the file again,
        // beside what this try received.
        AddToTotal(file.source.m_nReceived - file.source.m_nTotalChange);
        return CParallelFetch::Refused;
    }
    ReportStaged();
    return CParallelFetch::Fetched;
}

void CStagingDownload::DecodeFile(const std::shared_ptr<CFileForms>& pFile)
{
    const size_t nItem = pFile->source.m_nItem;
    CParallelFetch::Outcome outcome = CParallelFetch::Failed;
    try {
        const CItemForms::Step step = pFile->forms.DecodeArrived();
        if (step == CItemForms::Unserved) {
            // Its next form is fetched by a lane, as the file's own fetch.
            m_unserved[nItem] = pFile;
            outcome = CParallelFetch::Refused;
        } else {
            outcome = Conclude(*pFile, step);
            if (outcome == CParallelFetch::Refused) outcome = CParallelFetch::Failed;
        }
    } catch (const std::exception& e) {
        LogLine(L"download: decoding " + pFile->forms.GetItem().m_strPath + L" ended with an exception: " +
                ExceptionTextForLog(e.what()));
        DeleteLaneFile(pFile->strFormFile);
        DeleteLaneFile(pFile->strResult);
    }
    m_pFetch->Release(nItem, outcome);
}

bool CStagingDownload::CLaneForms::IsStopped()
{
    return m_run.IsStopping();
}

// The downloader has checked the length the server declared; the form's
// listed size and the fingerprint are checked by the caller.
bool CStagingDownload::CLaneForms::Fetch(const CString& strUrlPath, long long nListedSize, FetchBound bound,
                                         bool bSha256, const CString& strTarget, ReceivedDigests& digests)
{
    // The total counts the bytes really fetched: a later form of the same
    // file adds its own, a form that breaks off gives back what it did not
    // fetch.
    if (m_nFetches++ > 0) {
        m_run.AddToTotal(nListedSize);
        m_nTotalChange += nListedSize;
    }
    CFileTransfer transfer(m_run.m_settings.strBaseURL + strUrlPath, strTarget);
    transfer.SetCredentialPrompt(OnCredentials, &m_run);
    transfer.SetBounds(m_run.MaxLengthOf(nListedSize, bound), &m_run.m_reserve);
    if (bSha256) transfer.ComputeSha256();
    const bool bOpened = transfer.Open();
    m_bNoAnswer = !bOpened && GotNoAnswer(transfer);
    FileBlocks blocks = { &m_run, m_nItem, 0 };
    bool bArrived = false;
    {
        // Named after Open, so that a stop requested while it ran still counts.
        CParallelFetch::CStopScope stopScope(*m_run.m_pFetch, transfer.GetStopEvent());
        if (bOpened) {
            m_run.ReportStarted(m_nItem, m_run.m_files[m_nItem]->m_strPath.Mid(1));
            bArrived = transfer.Receive(OnBlock, &blocks);
        }
    }
    transfer.Close();
    m_nReceived += blocks.nReceived;
    if (!bArrived) {
        const long long nUnfetched = nListedSize - blocks.nReceived;
        if (nUnfetched > 0) {
            m_run.AddToTotal(-nUnfetched);
            m_nTotalChange -= nUnfetched;
        }
        return false;
    }
    digests.strFingerprint = transfer.GetFingerprint();
    digests.strSha256 = transfer.GetSha256();
    return true;
}

void CStagingDownload::AddToTotal(long long nBytes)
{
    std::lock_guard<std::mutex> lock(m_progressMutex);
    m_nTotalSize += nBytes;
}

void CStagingDownload::ReportStarted(size_t nItem, const CString& strRelative)
{
    std::lock_guard<std::mutex> lock(m_progressMutex);
    m_nCurrentFile = nItem;
    m_pObserver->OnFileStarted(strRelative);
}

void CStagingDownload::ReportStaged()
{
    std::lock_guard<std::mutex> lock(m_progressMutex);
    m_pObserver->OnFileStaged();
}

void CStagingDownload::OnBlock(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext)
{
    FileBlocks* pBlocks = static_cast<FileBlocks*>(pContext);
    CStagingDownload* pRun = pBlocks->pRun;
    pBlocks->nReceived += nBlockSize;
    // Its last block is in: the next large file's request goes out while
    // this one is written out, checked and staged.
    // (The pack's pieces come before any lane, with no fetch to tell.)
    if (pRun->m_pFetch && nBytesSoFar >= 0 && static_cast<DWORD>(nBytesSoFar) == dwTotalLength)
        pRun->m_pFetch->EndLargeTurn(pBlocks->nItem);
    std::lock_guard<std::mutex> lock(pRun->m_progressMutex);
    pRun->m_nReceived += nBlockSize;
    // The file bar follows the file started last; the others count in the total.
    const int nFilePercent =
        pBlocks->nItem == pRun->m_nCurrentFile ? Percent(nBytesSoFar, dwTotalLength) : pRun->m_nShownFilePercent;
    const int nTotalPercent = Percent(pRun->m_nReceived, pRun->m_nTotalSize);
    if (nFilePercent == pRun->m_nShownFilePercent && nTotalPercent == pRun->m_nShownTotalPercent) return;
    pRun->m_pObserver->OnProgress(nFilePercent, nTotalPercent);
    pRun->m_nShownFilePercent = nFilePercent;
    pRun->m_nShownTotalPercent = nTotalPercent;
}

bool CStagingDownload::OnCredentials(HINTERNET hRequest, void* pContext)
{
    CStagingDownload* pRun = static_cast<CStagingDownload*>(pContext);
    std::lock_guard<std::mutex> lock(pRun->m_promptMutex);
    return pRun->m_pObserver->AskCredentials(hRequest);
}
