/*
 * Runs the update check on a worker thread and shows its course and outcome on a wizard page.
 * OnInitDialog starts CheckThreadProc, which either asks the update service or runs CUpdateCheck
 * itself; status texts and dots come back as posted messages, credential prompts as sent ones.
 * These messages and the results pass through a CWorkerLink shared with the page, which StopWorker
 * abandons. For a completed check PublishOutcome moves the results into sheet and page before it
 * posts UM_CHECK_DONE; for a failure just the outcome is posted. OnCheckDone, on the interface
 * thread, then offers the update, ends the wizard or passes the failure to the sheet.
 */
#include "CheckPage.h"
#include "CheckReport.h"
#include "CheckSchedule.h"
#include "CredentialPrompt.h"
#include "DiagnosticLog.h"
#include "ErrorDlg.h"
#include "MainWnd.h"
#include "ResString.h"
#include "Settings.h"
#include "ServiceClient.h"
#include "DiagnosticLog.h"
#include "UpdateCheck.h"
#include "WizardButtons.h"
#include "WizardFont.h"
#include "resource.h"
#include <algorithm>

BEGIN_MESSAGE_MAP(CCheckPage, CPropertyPage)
    ON_MESSAGE(UM_ASK_CREDENTIALS, &CCheckPage::OnAskCredentials)
    ON_MESSAGE(UM_CHECK_STATUS, &CCheckPage::OnCheckStatus)
    ON_MESSAGE(UM_CHECK_DOT, &CCheckPage::OnCheckDot)
    ON_MESSAGE(UM_CHECK_DONE, &CCheckPage::OnCheckDone)
    ON_MESSAGE(WM_SHOWWINDOW, &CCheckPage::OnShowPage)
    ON_MESSAGE(UM_CHECK_FOCUS, &CCheckPage::OnCheckFocus)
END_MESSAGE_MAP()

namespace {
// Must agree with the size of m_stcFeatures and the number of ids in DoDataExchange; features
// beyond this count are not shown.
const int kFeatureLinesShown = 5;

// Grows by one each time the status line gains a dot; never reset.
int g_nDotStep = 1;

// The check's progress, posted to the page while it is attached.
class CPageCheckObserver : public ICheckObserver {
public:
    CPageCheckObserver(CWorkerLink& link, CCheckPage* pPage) : m_link(link), m_pPage(pPage) {}

    void OnDownloadingList() override { Post(UM_CHECK_STATUS, IDS_DOWNLOADING_LIST); }
    void OnAnalyzingList() override { Post(UM_CHECK_STATUS, IDS_ANALYZING_LIST); }
    void OnListProgress(int nBytesSoFar, DWORD dwTotalLength) override
    {
        // One dot for each tenth of the list: with 1000 bytes in total the first is due at 100,
        // the second at 200. A call adds at most one dot, even when the bytes jump past several
        // tenths. A total below 10 gives a threshold of 0, so each report adds a dot.
        int nThreshold = (static_cast<int>(dwTotalLength) / 10) * g_nDotStep;
        if (nBytesSoFar < nThreshold) return;
        ++g_nDotStep;
        Post(UM_CHECK_DOT, 0);
    }
    // The system's credential prompt, shown by the page.
    bool AskCredentials(HINTERNET hRequest) override
    {
        // Stays 0 when the link is already abandoned, so a closing wizard counts as a refused
        // prompt. SendMessage makes the worker wait for the user's answer.
        LRESULT nAgain = 0;
        m_link.IfAttached([&] { nAgain = m_pPage->SendMessage(UM_ASK_CREDENTIALS, 0, reinterpret_cast<LPARAM>(hRequest)); });
        return nAgain != 0;
    }

private:
    void Post(UINT nMessage, WPARAM wParam)
    {
        m_link.IfAttached([&] { m_pPage->PostMessage(nMessage, wParam); });
    }

    CWorkerLink& m_link;
    CCheckPage* m_pPage;
};

UINT FailureMessage(CheckOutcome nOutcome)
{
    switch (nOutcome) {
    case CheckConnectFailed: return UM_CONNECT_FAILED;
    case CheckDownloadFailed: return UM_DOWNLOAD_FAILED;
    case CheckListUntrusted: return UM_LIST_UNTRUSTED;
    // Also takes in values that are not failures of their own kind, so an unexpected outcome still
    // leads to an error.
    default: return UM_LIST_FAILED;
    }
}

// Hands what the worker read to the sheet and the page, as one step under
// the link: the tree moves whole, whatever its size.
bool PublishOutcome(CWorkerLink& link, CMainWnd* pSheet, CCheckPage* pPage, CheckResult& result)
{
    const bool bOnOffer = result.nOutcome == CheckUpdateOffered;
    return link.IfAttached([&] {
        pSheet->m_strNewVersion = std::move(result.strVersion);
        UpdateItem& sheetRoot = pSheet->m_rootItem;
        sheetRoot.m_subItems.swap(result.root.m_subItems);
        // The top items still name the worker's root as parent, and that root dies with
        // CheckThreadProc's result. Deeper items need no change, as their parents are items that
        // did not move.
        for (UpdateItem* pItem : sheetRoot.m_subItems) pItem->m_pParent = &sheetRoot;
        // The sheet's own items, if any, go with the worker's tree.
        for (UpdateItem* pItem : result.root.m_subItems) pItem->m_pParent = &result.root;
        pPage->m_features = std::move(result.features);
        pSheet->m_removals = std::move(result.removals);
        pSheet->m_bListSigned = result.bListSigned;
        pSheet->m_strFilesBaseURL = result.strFilesBaseURL;
        pPage->m_strNeedsWindows = result.strNeedsWindows;
        pPage->m_bImportant = result.bImportant;
        pPage->m_bDowngrade = result.bDowngrade;
        pPage->m_strHeldAtLine = result.strHeldAtLine;
        // With nothing on offer there is nothing to lose by closing, so the sheet is told not to
        // ask.
        if (!bOnOffer) pSheet->m_bCloseWithoutConfirm = true;
        // Posted last, within the same step, so that OnCheckDone finds the fields above already
        // filled.
        pPage->PostMessage(UM_CHECK_DONE, result.nOutcome);
    });
}
}

namespace {
// The service's first report: the list is on its way.
class CServiceCheckProgress : public IServiceProgress {
public:
    CServiceCheckProgress(CWorkerLink& link, CCheckPage* pPage) : m_link(link), m_pPage(pPage) {}
    void OnServiceProgress(PipePhase, int, int, const CString&) override
    {
        // Later reports would set the same text again, so they are dropped.
        if (m_bTold) return;
        m_bTold = true;
        m_link.IfAttached([&] { m_pPage->PostMessage(UM_CHECK_STATUS, IDS_DOWNLOADING_LIST); });
    }

private:
    CWorkerLink& m_link;
    CCheckPage* m_pPage;
    bool m_bTold = false;
};

// The service's answer as the check's outcome: its version and feature
// lines; the files stay the service's to fetch.
CheckOutcome AskServiceToCheck(CWorkerLink& link, CCheckPage* pPage, CheckResult& result)
{
    // Declared before stopScope, so the scope is destroyed first and does not outlive the event
    // handle it was given.
    CHandle hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CTransferStopScope stopScope(link, hStop);
    CServiceCheckProgress progress(link, pPage);
    PipeMessage answer;
    const ServiceReach reach = AskUpdateService(PipeCheck, progress, answer, hStop, 30000);
    if (reach != ServiceReach::Answered) return CheckConnectFailed;
    LogLine(L"check: the update service " + DescribeServiceAnswer(answer));
    std::u16string text;
    // The code is checked against the last accepted outcome before the cast below turns it into a
    // CheckOutcome.
    if (answer.nKind != PipeAnswer || !ReadPipeAnswer(answer, text) || answer.nCode > CheckListUntrusted)
        return CheckListFailed;
    CString strLines = PipeTextToString(text);
    int nAt = 0;
    // The first line is the version, the rest are features: "1.2\nA\nB" has length 7, is read at
    // 0, 4 and 6, and ends when nAt becomes 8. Because the test is <=, an empty text still makes
    // one pass and gives an empty version, and a trailing newline gives one empty feature.
    for (bool bFirst = true; nAt <= strLines.GetLength(); bFirst = false) {
        int nEnd = strLines.Find(L'\n', nAt);
        if (nEnd < 0) nEnd = strLines.GetLength();
        const CString strLine = strLines.Mid(nAt, nEnd - nAt);
        if (bFirst) result.strVersion = strLine;
        else result.features.push_back(strLine);
        nAt = nEnd + 1;
    }
    return static_cast<CheckOutcome>(answer.nCode);
}
}

UINT CheckThreadProc(LPVOID pParam)
{
    CCheckPage* pPage = static_cast<CCheckPage*>(pParam);
    if (!pPage) return 0;
    // The worker's own reference keeps the link alive after the page is gone, so it can still ask
    // whether it is attached.
    std::shared_ptr<CWorkerLink> pLink = pPage->m_pWorkerLink;
    pLink->CheckIn();
    CMainWnd* pSheet = nullptr;
    bool bAttached = pLink->IfAttached([&] {
        CWinApp* pApp = AfxGetApp();
        pSheet = pApp ? static_cast<CMainWnd*>(pApp->m_pMainWnd) : nullptr;
    });
    if (!bAttached || !pSheet) return 0;

    CheckResult result;
    if (pSheet->m_bThroughService) {
        result.nOutcome = AskServiceToCheck(*pLink, pPage, result);
    } else {
        const CheckSettings settings = CheckSettings::FromInstallation();
        CUpdateCheck check(*pLink, settings, CheckForDownload);
        check.AllowCredentialPrompt();
        CPageCheckObserver observer(*pLink, pPage);
        check.Run(observer, result);
        // A check stopped by closing the wizard is no failure.
        if (IsCheckFailure(result.nOutcome) && pLink->IsAttached())
            SendEventReport(CheckReport(result, settings.strInstalledVersion));
    }
    // These two outcomes carry results for the page and sheet; the others end in an error and
    // publish nothing but their code.
    if (result.nOutcome == CheckNoUpdate || result.nOutcome == CheckUpdateOffered) {
        PublishOutcome(*pLink, pSheet, pPage, result);
        return 0;
    }
    // Through the page, so that the error follows the status lines posted before.
    pLink->IfAttached([&] { pPage->PostMessage(UM_CHECK_DONE, result.nOutcome); });
    return 0;
}

CCheckPage::CCheckPage()
    : CPropertyPage(IDD_CHECK), m_pWorkerLink(std::make_shared<CWorkerLink>())
{
    m_strHeaderTitle = LoadResString(IDS_CHECK_TITLE);
    m_strHeaderSubTitle = LoadResString(IDS_CHECK_SUBTITLE);
}

CCheckPage::~CCheckPage()
{
    // Done in the destructor body, while the page's members still exist, because the worker holds
    // a plain pointer to the page.
    StopWorker();
}

void CCheckPage::DoDataExchange(CDataExchange* pDX)
{
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CHECK_STATUS, m_stcStatus);
    DDX_Control(pDX, IDC_CHECK_CONTENT, m_stcContent);
    DDX_Control(pDX, IDC_FEATURES_TITLE, m_stcFeaturesTitle);
    const int nFeatureIds[kFeatureLinesShown] = { IDC_FEATURE1, IDC_FEATURE2, IDC_FEATURE3, IDC_FEATURE4, IDC_FEATURE5 };
    for (int i = 0; i < kFeatureLinesShown; ++i) DDX_Control(pDX, nFeatureIds[i], m_stcFeatures[i]);
    DDX_Control(pDX, IDC_CHECK_NOTICE, m_stcNotice);
    DDX_Control(pDX, IDC_SKIP_VERSION, m_btnSkip);
}

BOOL CCheckPage::OnInitDialog()
{
    // The base call runs DoDataExchange, which attaches the control members used below.
    CDialog::OnInitDialog();
    UseLanguageFont(this, m_fontLanguage);
    // The worker may run at once, but the messages it posts wait in the queue until this method
    // returns, so the connecting text set below is not written over a later status.
    StartCheckWorker();
    DisableWizardNext(GetParent());
    m_stcContent.SetWindowText(LoadResString(IDS_CHECK_CONTENT));
    m_stcStatus.SetWindowText(LoadResString(IDS_CONNECTING));
    m_stcFeaturesTitle.ShowWindow(SW_HIDE);
    for (CStatic& stcFeature : m_stcFeatures) stcFeature.ShowWindow(SW_HIDE);
    m_btnSkip.SetWindowText(LoadResString(IDS_SKIP_VERSION));
    // Must come before the first ShowOfferControls, which computes its positions from the
    // rectangles noted here.
    NoteTemplatePlaces();
    return TRUE;
}

namespace {
RECT PlaceInParent(const CWnd& control, const CWnd& parent)
{
    RECT rc = {};
    control.GetWindowRect(&rc);
    parent.ScreenToClient(&rc);
    return rc;
}

// Shifts the rectangle down by nDown pixels and keeps its size: top 40, bottom 52 and nDown 14
// give top 54, height 12. SWP_NOZORDER matters because the z-order of a dialog's controls is their
// tab order.
void MoveTo(CWnd& control, const RECT& rc, int nDown)
{
    control.SetWindowPos(nullptr, rc.left, rc.top + nDown, rc.right - rc.left, rc.bottom - rc.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
}
}

void CCheckPage::NoteTemplatePlaces()
{
    m_rcStatus = PlaceInParent(m_stcStatus, *this);
    m_rcFeaturesTitle = PlaceInParent(m_stcFeaturesTitle, *this);
    for (int i = 0; i < kFeatureLinesShown; ++i) m_rcFeatures[i] = PlaceInParent(m_stcFeatures[i], *this);
}

// Lays out the page for an offer. Positions are computed from the template's rectangles and not
// from the current ones, so a repeated call does not push the controls further down.
void CCheckPage::ShowOfferControls(bool bSkippable, const CString& strNotice)
{
    // One feature line's height, as the template spaces them.
    const int nLine = m_rcFeatures[1].top - m_rcFeatures[0].top;
    // Makes room for the notice: with feature lines at 60 and 74 the title and the features move
    // down by 14, and without a notice they return to their template places.
    const int nDown = strNotice.IsEmpty() ? 0 : nLine;
    m_stcNotice.SetWindowText(strNotice);
    m_stcNotice.ShowWindow(strNotice.IsEmpty() ? SW_HIDE : SW_SHOW);
    MoveTo(m_stcFeaturesTitle, m_rcFeaturesTitle, nDown);
    for (int i = 0; i < kFeatureLinesShown; ++i) MoveTo(m_stcFeatures[i], m_rcFeatures[i], nDown);

    // The status line gives the button its right end.
    RECT rcStatus = m_rcStatus;
    if (bSkippable) {
        RECT rcGap = { 0, 0, 4, 0 };
        // Turns the gap from dialog units into pixels, so it grows with the dialog font. If 4
        // units come to 7 pixels and the button starts at 300, the status line ends at 293.
        MapDialogRect(m_hWnd, &rcGap);
        rcStatus.right = PlaceInParent(m_btnSkip, *this).left - rcGap.right;
    }
    MoveTo(m_stcStatus, rcStatus, 0);
    m_btnSkip.ShowWindow(bSkippable ? SW_SHOW : SW_HIDE);
    // Hiding a control does not switch off its keyboard mnemonic; disabling it does.
    m_btnSkip.EnableWindow(bSkippable);
}

// Chooses the line above the features. A downgrade outranks an important update when both are set,
// and an empty result tells ShowOfferControls to hide the notice.
CString CCheckPage::OfferNotice(const CString& strVersion) const
{
    if (m_bDowngrade) {
        CString strNotice;
        strNotice.Format(LoadResString(IDS_RETURNS_TO_VERSION), strVersion.GetString());
        return strNotice;
    }
    return m_bImportant ? LoadResString(IDS_UPDATE_IMPORTANT) : CString();
}

LRESULT CCheckPage::OnShowPage(WPARAM wParam, LPARAM)
{
    const LRESULT lResult = Default();
    // After the sheet has given the page's first tab stop the focus.
    if (wParam) PostMessage(UM_CHECK_FOCUS);
    return lResult;
}

// The sheet gives the focus to the page's first tab stop when the page is
// shown again; on "Skip this version" a Space would skip the version. Next
// takes it instead, as on the first showing.
LRESULT CCheckPage::OnCheckFocus(WPARAM, LPARAM)
{
    // Focus that is on another control is left where it is.
    if (!m_btnSkip.GetSafeHwnd() || GetFocus() != m_btnSkip.GetSafeHwnd()) return 0;
    CWnd* pSheet = GetParent();
    CWnd* pNext = pSheet ? pSheet->GetDlgItem(ID_WIZNEXT) : nullptr;
    if (!pNext || !pNext->IsWindowEnabled()) return 0;
    // With TRUE as the last argument the first is taken as a window handle. Unlike a bare
    // SetFocus, this message also moves the default button marking to Next.
    pSheet->SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pNext->GetSafeHwnd()), TRUE);
    return 0;
}

// The skip button has no message map entry; its click is picked out here and other commands go on
// to the base class.
BOOL CCheckPage::OnCommand(WPARAM wParam, LPARAM lParam)
{
    if (LOWORD(wParam) == IDC_SKIP_VERSION && HIWORD(wParam) == BN_CLICKED) {
        SkipOfferedVersion();
        return TRUE;
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

// Kept for the runs nobody watches; the wizard, opened on purpose, still
// offers it.
void CCheckPage::SkipOfferedVersion()
{
    CWinApp* pApp = AfxGetApp();
    CMainWnd* pSheet = pApp ? static_cast<CMainWnd*>(pApp->m_pMainWnd) : nullptr;
    // An important update cannot be skipped, even if the command arrives while the button is
    // hidden.
    if (!pSheet || m_bImportant || pSheet->m_strNewVersion.IsEmpty()) return;
    LogLine(L"wizard: the user skips version " + pSheet->m_strNewVersion);
    // The remembered check is dropped only when the skipped version was really stored.
    if (WriteSetting(kSkippedVersionKey, pSheet->m_strNewVersion)) ForgetRememberedCheck();
    // The flag has to be in place before ConfirmAndClose is called.
    pSheet->m_bCloseWithoutConfirm = true;
    pSheet->ConfirmAndClose();
}

void CCheckPage::StartCheckWorker()
{
    m_hWorkerThread = StartWorkerThread(CheckThreadProc, this, m_pCheckThread);
}

// Detaches the worker from page and sheet. Unlike CDownloadPage::StopWorker, this method adds no
// wait of its own.
void CCheckPage::StopWorker()
{
    m_pWorkerLink->Abandon(m_hWorkerThread);
}

LRESULT CCheckPage::OnCheckStatus(WPARAM wParam, LPARAM)
{
    // Replacing the whole text also removes the dots that OnCheckDot added to the step before.
    m_stcStatus.SetWindowText(LoadResString(static_cast<UINT>(wParam)));
    return 0;
}

LRESULT CCheckPage::OnCheckDot(WPARAM, LPARAM)
{
    CString strStatus;
    m_stcStatus.GetWindowText(strStatus);
    m_stcStatus.SetWindowText(strStatus + L".");
    return 0;
}

// Turns the outcome into texts and buttons. The version, features and flags it reads were stored
// before this message was posted, so they need no lock here.
LRESULT CCheckPage::OnCheckDone(WPARAM wParam, LPARAM)
{
    CWinApp* pApp = AfxGetApp();
    CMainWnd* pSheet = pApp ? static_cast<CMainWnd*>(pApp->m_pMainWnd) : nullptr;
    if (!pSheet) return 0;
    switch (static_cast<CheckOutcome>(wParam)) {
    case CheckUpdateOffered:
        ShowOfferControls(!m_bImportant, OfferNotice(pSheet->m_strNewVersion));
        ShowCheckResult(true, pSheet->m_strNewVersion, &m_features);
        EnableWizardNext(pSheet);
        return 0;
    case CheckNoUpdate:
        // The reason is shown first, in a message box; the status line changes once the user has
        // closed it.
        if (!m_strNeedsWindows.IsEmpty()) {
            CString strText;
            strText.Format(LoadResString(IDS_NEEDS_WINDOWS), m_strNeedsWindows.GetString());
            ShowErrorDialog(LoadResString(IDS_WINDOW_TITLE), strText, 14);
        }
        if (m_strHeldAtLine.IsEmpty()) ShowCheckResult(false, CString(), nullptr);
        else ShowHeldAtLine();
        // Finish takes the place of Next, since there is nothing to download.
        pSheet->SetWizardButtons(PSWIZB_FINISH);
        return 0;
    default:
        pSheet->SendMessage(FailureMessage(static_cast<CheckOutcome>(wParam)));
        return 0;
    }
}

LRESULT CCheckPage::OnAskCredentials(WPARAM, LPARAM lParam)
{
    // The worker waits in SendMessage while the prompt is open; 1 is what AskCredentials returns
    // to it as true.
    return PromptForCredentials(GetParent()->GetSafeHwnd(), reinterpret_cast<HINTERNET>(lParam)) ? 1 : 0;
}

// In place of "No new version": a newer line exists, but the policy holds
// this install to its own.
void CCheckPage::ShowHeldAtLine()
{
    CString strHeld;
    strHeld.Format(LoadResString(IDS_HELD_AT_LINE), m_strHeldAtLine.GetString());
    m_stcStatus.SetWindowText(strHeld);
}

// Without a find, version and features are ignored. A find with a null feature list changes
// nothing, while an empty list still shows the version but leaves the feature title hidden.
void CCheckPage::ShowCheckResult(bool bFound, const CString& strVersion, const std::vector<CString>* pFeatures)
{
    if (!bFound) {
        if (m_stcStatus.GetSafeHwnd()) m_stcStatus.SetWindowText(LoadResString(IDS_NO_NEW_VERSION));
        return;
    }
    if (!pFeatures) return;
    m_stcStatus.SetWindowText(LoadResString(IDS_NEW_VERSION) + strVersion);
    if (pFeatures->empty()) return;
    m_stcFeaturesTitle.SetWindowText(LoadResString(IDS_NEW_FEATURES));
    m_stcFeaturesTitle.ShowWindow(SW_SHOW);
    // Eight features show the first five; two show two, and the other lines stay hidden as
    // OnInitDialog left them.
    size_t nShown = std::min<size_t>(pFeatures->size(), kFeatureLinesShown);
    for (size_t i = 0; i < nShown; ++i) {
        m_stcFeatures[i].SetWindowText(CString(L"    ") + (*pFeatures)[i]);
        m_stcFeatures[i].ShowWindow(SW_SHOW);
    }
}
