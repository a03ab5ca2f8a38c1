/*
 * Downloads the update on a worker thread and shows the progress on a wizard page.
 * DownloadThreadProc copies what it needs from the sheet, then either lets the update service do
 * the work or runs CStagingDownload. Progress is stored under m_reportMutex and announced by a
 * single pending UM_SHOW_PROGRESS, so many reports merge into one repaint, spaced by a timer.
 * Success ends with UM_DOWNLOAD_COMPLETE, which enables Next; failure is sent to the sheet.
 * StopWorker first abandons the link and then waits a limited time for the worker to end.
 */
#include "DownloadPage.h"
#include "CredentialPrompt.h"
#include "DiagnosticLog.h"
#include "EventReport.h"
#include "Settings.h"
#include "MainWnd.h"
#include "ResString.h"
#include "ServiceClient.h"
#include "StagingDownload.h"
#include "WizardButtons.h"
#include "WizardFont.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CDownloadPage, CPropertyPage)
    ON_MESSAGE(UM_SHOW_PROGRESS, &CDownloadPage::OnShowProgress)
    ON_MESSAGE(WM_TIMER, &CDownloadPage::OnTimer)
    ON_MESSAGE(UM_DOWNLOAD_COMPLETE, &CDownloadPage::OnDownloadComplete)
    ON_MESSAGE(UM_ASK_CREDENTIALS, &CDownloadPage::OnAskCredentials)
END_MESSAGE_MAP()

namespace {
// Reports are shown at most this often: with many small files the caption
// would change hundreds of times a second, and every change costs the
// system as much as a file's transfer.
const DWORD kShowIntervalMs = 40;
// OnTimer ignores timers with another id.
const UINT_PTR kShowTimer = 1;

CString PercentText(int nPercent)
{
    CString str;
    str.Format(L"%d%%", nPercent);
    return str;
}

// The download's progress, handed to the page while it is attached.
class CPageDownloadObserver : public IDownloadObserver {
public:
    CPageDownloadObserver(CWorkerLink& link, CDownloadPage* pPage, CMainWnd* pSheet)
        : m_link(link), m_pPage(pPage), m_pSheet(pSheet)
    {
    }

    void OnFileStarted(const CString& strRelative) override
    {
        m_link.IfAttached([&] { m_pPage->ReportFile(strRelative); });
    }
    void OnProgress(int nFilePercent, int nTotalPercent) override
    {
        m_link.IfAttached([&] { m_pPage->ReportProgress(nFilePercent, nTotalPercent); });
    }
    // One staged file is enough to tell the finish page that there is something to update.
    void OnFileStaged() override
    {
        m_link.IfAttached([&] { m_pSheet->m_pageFinish.m_bNothingToUpdate = FALSE; });
    }
    // The system's credential prompt, shown by the page on the interface thread.
    bool AskCredentials(HINTERNET hRequest) override
    {
        // Remains 0 if the link has been abandoned, which ends the prompting.
        LRESULT nAgain = 0;
        m_link.IfAttached([&] { nAgain = m_pPage->SendMessage(UM_ASK_CREDENTIALS, 0, reinterpret_cast<LPARAM>(hRequest)); });
        return nAgain != 0;
    }

private:
    CWorkerLink& m_link;
    CDownloadPage* m_pPage;
    CMainWnd* m_pSheet;
};
}

namespace {
class CServiceDownloadProgress : public IServiceProgress {
public:
    CServiceDownloadProgress(CWorkerLink& link, CDownloadPage* pPage) : m_link(link), m_pPage(pPage) {}
    void OnServiceProgress(PipePhase nPhase, int nFilePercent, int nTotalPercent, const CString& strFile) override
    {
        // Reports of the service's other phases would move the bars for work that is not the
        // download.
        if (nPhase != PipeDownloading) return;
        m_link.IfAttached([&] {
            // The service repeats the file name in its reports, so the caption is reported just
            // when the name changes. While the name is still empty, the connecting text stays.
            if (strFile != m_strFile) m_pPage->ReportFile(strFile);
            m_pPage->ReportProgress(nFilePercent, nTotalPercent);
        });
        m_strFile = strFile;
    }

private:
    CWorkerLink& m_link;
    CDownloadPage* m_pPage;
    CString m_strFile;
};

// The service checks again, downloads and records the update itself.
void AskServiceToDownload(CWorkerLink& link, CDownloadPage* pPage, CMainWnd* pSheet)
{
    CHandle hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CTransferStopScope stopScope(link, hStop);
    CServiceDownloadProgress progress(link, pPage);
    PipeMessage answer;
    const ServiceReach reach = AskUpdateService(PipeDownload, progress, answer, hStop, 30000);
    if (reach == ServiceReach::Answered) LogLine(L"download: the update service " + DescribeServiceAnswer(answer));
    // Codes 0 and 1 both mean success; 1 also clears the finish page's nothing-to-update flag
    // below, and 0 leaves it as it is.
    const bool bDone = reach == ServiceReach::Answered && answer.nKind == PipeAnswer && answer.nCode <= 1;
    if (!bDone) {
        link.IfAttached([&] { ::SendMessageW(pSheet->m_hWnd, UM_DOWNLOAD_FAILED, 0, 0); });
        return;
    }
    link.IfAttached([&] {
        if (answer.nCode == 1) pSheet->m_pageFinish.m_bNothingToUpdate = FALSE;
        // Stored before the completion message is posted, so OnDownloadComplete shows full bars
        // even if the service's last report was lower.
        pPage->ReportProgress(100, 100);
        pPage->PostMessage(UM_DOWNLOAD_COMPLETE);
    });
}
}

UINT DownloadThreadProc(LPVOID pParam)
{
    CDownloadPage* pPage = static_cast<CDownloadPage*>(pParam);
    if (!pPage) return 0;
    // Shares ownership of the link, so the worker can still consult it after the page is
    // destroyed.
    std::shared_ptr<CWorkerLink> pLink = pPage->m_pWorkerLink;
    pLink->CheckIn();
    // The worker's own copy of the tree, so nothing it reads dies with the sheet.
    CMainWnd* pSheet = nullptr;
    std::unique_ptr<UpdateItem> pTree;
    CString strOffered;
    DownloadSettings settings = DownloadSettings::FromInstallation();
    bool bAttached = pLink->IfAttached([&] {
        CWinApp* pApp = AfxGetApp();
        pSheet = pApp ? static_cast<CMainWnd*>(pApp->m_pMainWnd) : nullptr;
        if (!pSheet) return;
        pTree = pSheet->m_rootItem.CopyTree();
        strOffered = pSheet->m_strNewVersion;
        settings.bListSigned = pSheet->m_bListSigned;
        // An address delivered by the check takes the place of the one read from the installation.
        if (!pSheet->m_strFilesBaseURL.IsEmpty()) settings.strBaseURL = pSheet->m_strFilesBaseURL;
    });
    // Past this point pTree is filled too, as it is set in the same step that finds the sheet.
    if (!bAttached || !pSheet) return 0;
    if (pSheet->m_bThroughService) {
        AskServiceToDownload(*pLink, pPage, pSheet);
        return 0;
    }

    CStagingDownload download(*pLink, settings);
    CPageDownloadObserver observer(*pLink, pPage, pSheet);
    if (!download.Run(*pTree, observer)) {
        // A download the user stopped by closing the wizard is no failure.
        if (pLink->IsAttached()) {
            UpdateEvent event;
            event.pszEvent = L"failure";
            event.pszStage = L"download";
            event.pszReason = L"file";
            event.strInstalled = GetInstalledVersion();
            event.strOffered = strOffered;
            SendEventReport(event);
        }
        // Sent and not posted: the worker goes on once the sheet has handled the failure.
        pLink->IfAttached([&] { ::SendMessageW(pSheet->m_hWnd, UM_DOWNLOAD_FAILED, 0, 0); });
        return 0;
    }
    // Posted after the last progress, so the page shows it in this order.
    pLink->IfAttached([&] { pPage->PostMessage(UM_DOWNLOAD_COMPLETE); });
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
    UseLanguageFont(this, m_fontLanguage);
    DisableWizardNext(GetParent());
    m_stcContent.SetWindowText(LoadResString(IDS_DOWNLOAD_CONTENT));
    CString strConnecting = LoadResString(IDS_CONNECTING);
    m_stcFileCaption.SetWindowText(strConnecting);
    m_stcTotalCaption.SetWindowText(strConnecting);
    m_prgFile.SetRange(0, 100);
    m_prgTotal.SetRange(0, 100);
    // Must match the initial 0 of the shown percentages, because ShowLatestReport leaves a text
    // alone when its value has not changed.
    m_stcFilePercent.SetWindowText(L"0%");
    m_stcTotalPercent.SetWindowText(L"0%");
    // Started last, when the controls are attached and hold their first texts.
    StartDownloadWorker();
    return TRUE;
}

void CDownloadPage::StartDownloadWorker()
{
    m_hWorkerThread = StartWorkerThread(DownloadThreadProc, this, m_pThread);
}

// Overwrites a file name not yet shown. The flag tells ShowLatestReport that the captions need a
// new text, not just the percentages.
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

// The caller must hold m_reportMutex. The flag stays set until ShowLatestReport clears it, so
// further reports just replace the stored values. If PostMessage fails the flag stays false and
// the next report tries again.
void CDownloadPage::PostReportLocked()
{
    if (m_bReportPosted) return;
    m_bReportPosted = PostMessage(UM_SHOW_PROGRESS) != FALSE;
}

LRESULT CDownloadPage::OnShowProgress(WPARAM, LPARAM)
{
    // Unsigned subtraction stays right when the tick count wraps. Last shown at 1000 and now 1015
    // gives 15, so the timer is set for the remaining 25 milliseconds.
    const DWORD dwSince = GetTickCount() - m_dwLastShown;
    if (dwSince < kShowIntervalMs && !m_bShowDeferred) {
        // Shown a moment ago: the reports of the rest of the interval
        // gather (none is posted meanwhile) and the timer shows the latest.
        m_bShowDeferred = ::SetTimer(m_hWnd, kShowTimer, kShowIntervalMs - dwSince, nullptr) != 0;
    }
    // Also reached when SetTimer failed, in which case the report is shown at once and not lost.
    if (!m_bShowDeferred) ShowLatestReport();
    return 0;
}

LRESULT CDownloadPage::OnTimer(WPARAM wParam, LPARAM)
{
    if (wParam != kShowTimer) return 0;
    ::KillTimer(m_hWnd, kShowTimer);
    // A window timer repeats until it is killed, so it is stopped above and the next quick report
    // sets a new one.
    m_bShowDeferred = false;
    ShowLatestReport();
    return 0;
}

// Copies the stored report under the lock and updates the controls after releasing it, so the
// worker does not wait for painting.
void CDownloadPage::ShowLatestReport()
{
    m_dwLastShown = GetTickCount();
    CString strFile;
    bool bFileReported = false;
    int nFilePercent = 0, nTotalPercent = 0;
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        // Cleared in the same locked step that takes the values: a report arriving later posts its
        // own message, so none is left unseen.
        m_bReportPosted = false;
        // Takes the flag and resets it in one go, so a file name is written to the caption once.
        std::swap(bFileReported, m_bFileReported);
        strFile = m_strReportedFile;
        nFilePercent = m_nReportedFilePercent;
        nTotalPercent = m_nReportedTotalPercent;
    }
    if (bFileReported) {
        m_stcFileCaption.SetWindowText(LoadResString(IDS_FILE_PROGRESS) + strFile);
        m_stcTotalCaption.SetWindowText(LoadResString(IDS_TOTAL_PROGRESS));
    }
    // Unchanged values are skipped to spare the control a repaint.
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
}

LRESULT CDownloadPage::OnDownloadComplete(WPARAM, LPARAM)
{
    // The last report first, also when it waits for the timer.
    if (m_bShowDeferred) {
        ::KillTimer(m_hWnd, kShowTimer);
        m_bShowDeferred = false;
    }
    // Has to precede the captions below, since a pending file name would otherwise overwrite the
    // completion text.
    ShowLatestReport();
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
    // Comes before the wait, because it is what tells the transfers to stop; waiting first would
    // use up the time limit on a running download.
    m_pWorkerLink->Abandon(m_hWorkerThread);
    // The page may be closed without having been shown, and then no worker was started.
    if (!m_hWorkerThread) return;
    // Once stopped, every lane deletes what it was receiving or decoding;
    // the process must not end before they have (see kDownloadStopMilliseconds).
    const DWORD dwWait = WaitForSingleObject(m_hWorkerThread, kDownloadStopMilliseconds);
    // A thread handle stays signalled after its thread ends, so a repeated call returns here
    // without delay.
    if (dwWait == WAIT_OBJECT_0) return;
    // A timeout or a failed wait is logged and closing goes on, so a stuck transfer cannot hold
    // the wizard open.
    if (dwWait == WAIT_TIMEOUT) LogLine(L"wizard: the stopped download has not ended in time");
    else LogFailure(L"wizard: waiting for the stopped download", L"WaitForSingleObject", GetLastError());
}
