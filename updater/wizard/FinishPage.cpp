/*
 * Shows the outcome of the download when the page is first created, and records the update if
 * there is one. OnInitDialog picks the texts from m_bNothingToUpdate, and only the branch with
 * downloaded files goes on to RecordPendingUpdate. That method takes the version, item tree and
 * removals from the sheet, so these must be complete before the page appears.
 */
#include "FinishPage.h"
#include "EventReport.h"
#include "Settings.h"
#include "MainWnd.h"
#include "ResString.h"
#include "PendingUpdate.h"
#include "WizardFont.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CFinishPage, CSidePicturePage)
END_MESSAGE_MAP()

CFinishPage::CFinishPage()
    : CSidePicturePage(IDD_FINISH)
{
}

CFinishPage::~CFinishPage() = default;

void CFinishPage::DoDataExchange(CDataExchange* pDX)
{
    CSidePicturePage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_FINISH_CONTENT, m_stcContent);
    DDX_Control(pDX, IDC_FINISH_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_FINISH_TIP, m_stcTip);
}

BOOL CFinishPage::OnInitDialog()
{
    CDialog::OnInitDialog();
    UseLanguageFont(this, m_fontLanguage);
    HWND hSheet = AfxGetMainHwnd();
    // Posted rather than sent, so the sheet handles it after this initialisation has returned.
    // PSWIZB_FINISH puts Finish in the place of Next.
    if (hSheet) ::PostMessageW(hSheet, PSM_SETWIZBUTTONS, 0, PSWIZB_FINISH);

    if (m_bNothingToUpdate) {
        m_stcTitle.SetWindowText(L"");
        m_stcTip.SetWindowText(LoadResString(IDS_NOTHING_TO_UPDATE));
    } else {
        m_stcTitle.SetWindowText(LoadResString(IDS_FILES_DOWNLOADED));
        m_stcTip.SetWindowText(LoadResString(IDS_RESTART_QUILLORA));
        RecordPendingUpdate();
    }
    m_stcContent.SetWindowText(LoadResString(IDS_FINISH_CONTENT));

    CreateWizardFont(m_fontTip, L"Verdana Bold", 18, FW_BOLD, ANSI_CHARSET);
    m_stcTip.SetFont(m_fontTip, TRUE);
    return TRUE;
}

void CFinishPage::RecordPendingUpdate()
{
    // The cast is unchecked: the application's main window has to be the CMainWnd sheet, or null.
    auto* pSheet = static_cast<CMainWnd*>(AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr);
    // The update service has recorded what it staged.
    if (!pSheet || pSheet->m_bThroughService) return;
    UpdateEvent event;
    event.pszStage = L"download";
    event.strInstalled = GetInstalledVersion();
    event.strOffered = pSheet->m_strNewVersion;
    const bool bRecorded = ::RecordPendingUpdate(pSheet->m_rootItem, pSheet->m_strNewVersion, pSheet->m_removals);
    // The outcome names the event: "download" when the settings took the record, otherwise
    // "failure" with the reason "record". The stage stays "download" in both cases.
    event.pszEvent = bRecorded ? L"download" : L"failure";
    if (!bRecorded) event.pszReason = L"record";
    // Queued only: the report goes out on a thread of its own.
    SendEventReport(event);
}
