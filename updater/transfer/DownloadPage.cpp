#include "DownloadPage.h"
#include "CredentialPrompt.h"
#include "FileTransfer.h"
#include "FolderTree.h"
#include "MainWnd.h"
#include "ResString.h"
#include "Settings.h"
#include "UpdaterApp.h"
#include "WizardButtons.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CDownloadPage, CPropertyPage)
    ON_MESSAGE(UM_SHOW_PROGRESS, &CDownloadPage::OnShowProgress)
    ON_MESSAGE(UM_DOWNLOAD_COMPLETE, &CDownloadPage::OnDownloadComplete)
    ON_MESSAGE(UM_ASK_CREDENTIALS, &CDownloadPage::OnAskCredentials)
END_MESSAGE_MAP()

namespace {
// One run of the download worker. The item tree is the worker's own copy,
// so nothing it reads dies with the sheet; everything it does to the page or
// the sheet goes through the link.
struct DownloadRun {
    std::shared_ptr<CWorkerLink> pLink;
    CDownloadPage* pPage = nullptr;
    CMainWnd* pSheet = nullptr;
    std::unique_ptr<UpdateItem> pTree;
    bool bTotalKnown = false;
    long long nTotalSize = 0;
    long long nReceived = 0;
    // The percentages last handed to the page; a report that would not
    // change them costs nothing.
    int nShownFilePercent = 0;
    int nShownTotalPercent = 0;

    template <class Action>
    bool OnWindows(Action action)
    {
        return pLink->IfAttached(action);
    }
};

std::unique_ptr<UpdateItem> CopyTree(const UpdateItem& source)
{
    auto pCopy = std::make_unique<UpdateItem>();
    pCopy->m_strName = source.m_strName;
    pCopy->m_strPath = source.m_strPath;
    pCopy->m_nSize = source.m_nSize;
    pCopy->m_strFingerprint = source.m_strFingerprint;
    pCopy->m_nType = source.m_nType;
    for (int i = 0; i < source.GetSubItemCount(); ++i) {
        if (const UpdateItem* pSub = source.GetSubItem(i)) pCopy->AddSubItem(CopyTree(*pSub).release());
    }
    return pCopy;
}

// The sizes of every file item, summed without overflow.
long long TotalFileSize(const UpdateItem& item)
{
    long long nTotal = item.m_nType == ItemTypeFile ? item.m_nSize : 0;
    for (int i = 0; i < item.GetSubItemCount(); ++i) {
        if (const UpdateItem* pSub = item.GetSubItem(i)) nTotal += TotalFileSize(*pSub);
    }
    return nTotal;
}

int Percent(long long nPart, long long nWhole)
{
    return nWhole == 0 ? 100 : static_cast<int>(nPart * 100 / nWhole);
}

CString PercentText(int nPercent)
{
    CString str;
    str.Format(L"%d%%", nPercent);
    return str;
}

void OnDownloadProgress(int nBlockSize, int nBytesSoFar, DWORD dwTotalLength, void* pContext)
{
    DownloadRun* pRun = static_cast<DownloadRun*>(pContext);
    if (!pRun) return;
    if (!pRun->bTotalKnown) {
        pRun->nTotalSize = TotalFileSize(*pRun->pTree);
        pRun->bTotalKnown = true;
    }
    pRun->nReceived += nBlockSize;
    int nFilePercent = Percent(nBytesSoFar, dwTotalLength);
    int nTotalPercent = Percent(pRun->nReceived, pRun->nTotalSize);
    if (nFilePercent == pRun->nShownFilePercent && nTotalPercent == pRun->nShownTotalPercent) return;
    pRun->OnWindows([&] { pRun->pPage->ReportProgress(nFilePercent, nTotalPercent); });
    pRun->nShownFilePercent = nFilePercent;
    pRun->nShownTotalPercent = nTotalPercent;
}

// The system's credential prompt, shown by the page on the interface thread.
bool AskForCredentials(HINTERNET hRequest, void* pContext)
{
    DownloadRun* pRun = static_cast<DownloadRun*>(pContext);
    LRESULT nAgain = 0;
    pRun->OnWindows([&] { nAgain = pRun->pPage->SendMessage(UM_ASK_CREDENTIALS, 0, reinterpret_cast<LPARAM>(hRequest)); });
    return nAgain != 0;
}

// A staged file counts only with the listed contents: the downloader has
// checked the length the server declared, the fingerprint of the bytes
// written is checked here (its hexadecimal digits in either case).
bool HasListedContents(const UpdateItem& item, CFileTransfer& transfer)
{
    if (item.m_strFingerprint.IsEmpty()) return true;
    return transfer.GetFingerprint().CompareNoCase(item.m_strFingerprint) == 0;
}

// The staging folder and its work folder, as real folders: a link put in
// their place is removed, never written through.
bool PrepareStagingFolders()
{
    MakeRealFolder(GetUpdateFolder());
    MakeRealFolder(GetUpdateWorkFolder());
    return !IsLinkPath(GetUpdateFolder()) && !IsLinkPath(GetUpdateWorkFolder());
}

CString GetDownloadingFilePath()
{
    return GetUpdateWorkFolder() + L"\\download";
}

bool MoveIntoStaging(const CString& strPartial, const CString& strTarget)
{
    CreateFolderForFile(strTarget);
    return MoveFileExW(strPartial, strTarget, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool DownloadFile(DownloadRun& run, const UpdateItem& item)
{
    CString strRelative = item.m_strPath.Mid(1);
    CString strUrlPath = strRelative;
    strUrlPath.Replace(L'\\', L'/');
    CString strURL = GetUpdateURL() + strUrlPath;

    // A file can never take a folder's place: failing here keeps such a
    // list from being staged, discarded by the installation and offered again.
    if (FileTargetClashes(GetModuleFolder(), item.m_strPath)) return false;
    if (!PrepareStagingFolders()) return false;
    // Received under a name no staged file can have, and moved to its own
    // name only once complete and checked: a cancelled or killed download
    // never leaves a file that could be taken for a staged one.
    CString strTarget = GetUpdateFolder() + item.m_strPath;
    const CString strPartial = GetDownloadingFilePath();
    CFileTransfer transfer(strURL, strPartial);
    transfer.SetCredentialPrompt(AskForCredentials, &run);
    bool bOpened = transfer.Open();
    // Named after Open, so that a stop requested while it ran still counts.
    CTransferStopScope stopScope(*run.pLink, transfer.GetStopEvent());
    if (!bOpened) return false;
    run.OnWindows([&] { run.pPage->ReportFile(strRelative); });
    bool bArrived = transfer.Receive(OnDownloadProgress, &run);
    transfer.Close();
    if (!bArrived || !HasListedContents(item, transfer) || !MoveIntoStaging(strPartial, strTarget)) {
        DeleteFileW(strPartial);
        return false;
    }
    run.OnWindows([&] { run.pSheet->m_pageFinish.m_bNothingToUpdate = FALSE; });
    return true;
}

bool DownloadItem(DownloadRun& run, const UpdateItem* pItem)
{
    if (!pItem) return false;
    if (pItem->m_nType != ItemTypeFolder && pItem->m_nType != ItemTypeUpdate) return DownloadFile(run, *pItem);
    for (const UpdateItem* pSub : pItem->m_subItems) {
        if (!run.pLink->IsAttached() || !DownloadItem(run, pSub)) return false;
    }
    return true;
}
}

UINT DownloadThreadProc(LPVOID pParam)
{
    CDownloadPage* pPage = static_cast<CDownloadPage*>(pParam);
    if (!pPage) return 0;
    DownloadRun run;
    run.pLink = pPage->m_pWorkerLink;
    run.pLink->CheckIn();
    bool bAttached = run.pLink->IfAttached([&] {
        CWinApp* pApp = AfxGetApp();
        run.pSheet = pApp ? static_cast<CMainWnd*>(pApp->m_pMainWnd) : nullptr;
        if (run.pSheet) run.pTree = CopyTree(run.pSheet->m_rootItem);
    });
    if (!bAttached || !run.pSheet) return 0;
    run.pPage = pPage;

    if (!DownloadItem(run, run.pTree.get())) {
        run.OnWindows([&] { ::SendMessageW(run.pSheet->m_hWnd, UM_DOWNLOAD_FAILED, 0, 0); });
        return 0;
    }
    // Posted after the last progress, so the page shows it in this order.
    run.OnWindows([&] { run.pPage->PostMessage(UM_DOWNLOAD_COMPLETE); });
    return 0;
}

CDownloadPage::CDownloadPage()
    : CPropertyPage(IDD_DOWNLOAD), m_pWorkerLink(std::make_shared<CWorkerLink>())
{
    m_strHeaderTitle = LoadResString(IDS_DOWNLOAD_TITLE);
    m_strHeaderSubTitle = LoadResString(IDS_DOWNLOAD_SUBTITLE);
}

CDownloadPage::~CDownloadPage()
{
    StopWorker();
}

void CDownloadPage::DoDataExchange(CDataExchange* pDX)
{
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_FILE_CAPTION, m_stcFileCaption);
    DDX_Control(pDX, IDC_FILE_PROGRESS, m_prgFile);
    DDX_Control(pDX, IDC_FILE_PERCENT, m_stcFilePercent);
    DDX_Control(pDX, IDC_TOTAL_CAPTION, m_stcTotalCaption);
    DDX_Control(pDX, IDC_TOTAL_PROGRESS, m_prgTotal);
    DDX_Control(pDX, IDC_TOTAL_PERCENT, m_stcTotalPercent);
    DDX_Control(pDX, IDC_DOWNLOAD_CONTENT, m_stcContent);
}

BOOL CDownloadPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    DisableWizardNext(GetParent());
    m_stcContent.SetWindowText(LoadResString(IDS_DOWNLOAD_CONTENT));
    CString strConnecting = LoadResString(IDS_CONNECTING);
    m_stcFileCaption.SetWindowText(strConnecting);
    m_stcTotalCaption.SetWindowText(strConnecting);
    m_prgFile.SetRange(0, 100);
    m_prgTotal.SetRange(0, 100);
    m_stcFilePercent.SetWindowText(L"0%");
    m_stcTotalPercent.SetWindowText(L"0%");
    StartDownloadWorker();
    return TRUE;
}

void CDownloadPage::StartDownloadWorker()
{
    m_hWorkerThread = StartWorkerThread(DownloadThreadProc, this, m_pThread);
}

void CDownloadPage::ReportFile(const CString& strRelative)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    m_strReportedFile = strRelative;
    m_bFileReported = true;
    PostReportLocked();
}

void CDownloadPage::ReportProgress(int nFilePercent, int nTotalPercent)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    m_nReportedFilePercent = nFilePercent;
    m_nReportedTotalPercent = nTotalPercent;
    PostReportLocked();
}

void CDownloadPage::PostReportLocked()
{
    if (m_bReportPosted) return;
    m_bReportPosted = PostMessage(UM_SHOW_PROGRESS) != FALSE;
}

LRESULT CDownloadPage::OnShowProgress(WPARAM, LPARAM)
{
    CString strFile;
    bool bFileReported = false;
    int nFilePercent = 0, nTotalPercent = 0;
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_bReportPosted = false;
        std::swap(bFileReported, m_bFileReported);
        strFile = m_strReportedFile;
        nFilePercent = m_nReportedFilePercent;
        nTotalPercent = m_nReportedTotalPercent;
    }
    if (bFileReported) {
        m_stcFileCaption.SetWindowText(LoadResString(IDS_FILE_PROGRESS) + strFile);
        m_stcTotalCaption.SetWindowText(LoadResString(IDS_TOTAL_PROGRESS));
    }
    if (nFilePercent != m_nShownFilePercent) {
        m_stcFilePercent.SetWindowText(PercentText(nFilePercent));
        m_prgFile.SetPos(nFilePercent);
        m_nShownFilePercent = nFilePercent;
    }
    if (nTotalPercent != m_nShownTotalPercent) {
        m_stcTotalPercent.SetWindowText(PercentText(nTotalPercent));
        m_prgTotal.SetPos(nTotalPercent);
        m_nShownTotalPercent = nTotalPercent;
    }
    return 0;
}

LRESULT CDownloadPage::OnDownloadComplete(WPARAM, LPARAM)
{
    EnableWizardNext(GetParent());
    CString strComplete = LoadResString(IDS_COMPLETE);
    m_stcFileCaption.SetWindowText(LoadResString(IDS_FILE_PROGRESS) + strComplete);
    m_stcTotalCaption.SetWindowText(LoadResString(IDS_TOTAL_PROGRESS) + strComplete);
    return 0;
}

LRESULT CDownloadPage::OnAskCredentials(WPARAM, LPARAM lParam)
{
    return PromptForCredentials(GetParent()->GetSafeHwnd(), reinterpret_cast<HINTERNET>(lParam)) ? 1 : 0;
}

void CDownloadPage::StopWorker()
{
    m_pWorkerLink->Abandon(m_hWorkerThread);
}
