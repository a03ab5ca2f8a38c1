#include "StagingDownload.h"
#include "DiagnosticLog.h"
#include "FileTransfer.h"
#include "FolderTree.h"
#include "RequestUrl.h"
#include "Settings.h"

namespace {
int Percent(long long nPart, long long nWhole)
{
    return nWhole == 0 ? 100 : static_cast<int>(nPart * 100 / nWhole);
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
    : m_link(link), m_settings(settings)
{
}

bool CStagingDownload::Run(const UpdateItem& tree, IDownloadObserver& observer)
{
    m_pObserver = &observer;
    m_nTotalSize = GetPlannedFetchSize(tree);
    m_nReceived = 0;
    m_nShownFilePercent = 0;
    m_nShownTotalPercent = 0;
    return DownloadItem(&tree);
}

bool CStagingDownload::DownloadItem(const UpdateItem* pItem)
{
    if (!pItem) return false;
    if (!pItem->IsContainer()) return DownloadFile(*pItem);
    for (const UpdateItem* pSub : pItem->m_subItems) {
        if (!m_link.IsAttached() || !DownloadItem(pSub)) return false;
    }
    return true;
}

// The staging folder and its work folder, as real folders: a link put in
// their place is removed, never written through.
bool CStagingDownload::PrepareStagingFolders() const
{
    MakeRealFolder(m_settings.strStagingFolder);
    MakeRealFolder(GetWorkFolder());
    return !IsLinkPath(m_settings.strStagingFolder) && !IsLinkPath(GetWorkFolder());
}

bool CStagingDownload::DownloadFile(const UpdateItem& item)
{
    const CString strRelative = item.m_strPath.Mid(1);

    // A file can never take a folder's place: failing here keeps such a
    // list from being staged, discarded by the installation and offered again.
    if (FileTargetClashes(m_settings.strInstallFolder, item.m_strPath)) {
        LogLine(L"download: " + item.m_strPath + L" would take a folder's place");
        return false;
    }
    if (!PrepareStagingFolders()) {
        LogLine(L"download: the staging folder is not a real folder");
        return false;
    }
    // Received under a name no staged file can have, and moved to its own
    // name only once complete and checked: a cancelled or killed download
    // never leaves a file that could be taken for a staged one.
    const CString strTarget = m_settings.strStagingFolder + item.m_strPath;
    FormPaths paths;
    paths.strPlainUrlPath = ItemPathForUrl(item.m_strPath);
    paths.strInstalledFile = m_settings.strInstallFolder + item.m_strPath;
    paths.strFormFile = GetWorkFolder() + L"\\form";
    paths.strResult = GetWorkFolder() + L"\\download";
    m_strCurrentFile = strRelative;
    m_nFetchesOfFile = 0;
    if (!FetchItemForms(item, paths, *this) || !MoveIntoStaging(paths.strResult, strTarget)) {
        DeleteFileW(paths.strResult);
        return false;
    }
    m_pObserver->OnFileStaged();
    LogLine(L"download: staged " + item.m_strPath);
    return true;
}

// The downloader has checked the length the server declared; the form's
// listed size and the fingerprint are checked by the caller.
bool CStagingDownload::Fetch(const CString& strUrlPath, long long nListedSize, bool bSha256, const CString& strTarget,
                             ReceivedDigests& digests)
{
    // The total counts the bytes really fetched: a later form of the same
    // file adds its own, a form that breaks off gives back what it did not
    // fetch.
    if (m_nFetchesOfFile++ > 0) m_nTotalSize += nListedSize;
    const long long nReceivedBefore = m_nReceived;
    CFileTransfer transfer(m_settings.strBaseURL + strUrlPath, strTarget);
    transfer.SetCredentialPrompt(OnCredentials, this);
    if (bSha256) transfer.ComputeSha256();
    const bool bOpened = transfer.Open();
    bool bArrived = false;
    {
        // Named after Open, so that a stop requested while it ran still counts.
        CTransferStopScope stopScope(m_link, transfer.GetStopEvent());
        if (bOpened) {
            m_pObserver->OnFileStarted(m_strCurrentFile);
            bArrived = transfer.Receive(OnBlock, this);
        }
    }
    transfer.Close();
    if (!bArrived) {
        const long long nUnfetched = nListedSize - (m_nReceived - nReceivedBefore);
        if (nUnfetched > 0) m_nTotalSize -= nUnfetched;
        return false;
    }
    digests.strFingerprint = transfer.GetFingerprint();
    digests.strSha256 = transfer.GetSha256();
    return true;
}

void CStagingDownload::OnBlock(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext)
{
    CStagingDownload* pRun = static_cast<CStagingDownload*>(pContext);
    pRun->m_nReceived += nBlockSize;
    const int nFilePercent = Percent(nBytesSoFar, dwTotalLength);
    const int nTotalPercent = Percent(pRun->m_nReceived, pRun->m_nTotalSize);
    if (nFilePercent == pRun->m_nShownFilePercent && nTotalPercent == pRun->m_nShownTotalPercent) return;
    pRun->m_pObserver->OnProgress(nFilePercent, nTotalPercent);
    pRun->m_nShownFilePercent = nFilePercent;
    pRun->m_nShownTotalPercent = nTotalPercent;
}

bool CStagingDownload::OnCredentials(HINTERNET hRequest, void* pContext)
{
    return static_cast<CStagingDownload*>(pContext)->m_pObserver->AskCredentials(hRequest);
}
