/*
 * Greets the user and, if a rollback version is known, offers to return to it. OnInitDialog reads
 * that version once and keeps it for the button, the question and the log. A click leads through
 * OnCommand to OfferRollback, which starts a second process of this updater and closes the wizard
 * without asking again.
 */
#include "WelcomePage.h"
#include "AfxModulePath.h"
#include "ConfirmDlg.h"
#include "DeferredRollback.h"
#include "DiagnosticLog.h"
#include "MainWnd.h"
#include "ResString.h"
#include "Settings.h"
#include "WizardFont.h"
#include "resource.h"
#include <vector>

BEGIN_MESSAGE_MAP(CWelcomePage, CSidePicturePage)
END_MESSAGE_MAP()

CWelcomePage::CWelcomePage()
    : CSidePicturePage(IDD_WELCOME)
{
}

CWelcomePage::~CWelcomePage() = default;

void CWelcomePage::DoDataExchange(CDataExchange* pDX)
{
    CSidePicturePage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_WELCOME_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_WELCOME_CONTENT, m_stcContent);
    DDX_Control(pDX, IDC_WELCOME_ROLLBACK, m_btnRollback);
}

BOOL CWelcomePage::OnInitDialog()
{
    CDialog::OnInitDialog();
    UseLanguageFont(this, m_fontLanguage);
    m_stcTitle.SetWindowText(LoadResString(IDS_WELCOME_TITLE));
    CreateWizardFont(m_fontTitle, L"Verdana Bold", 20, FW_BOLD, ANSI_CHARSET);
    m_stcTitle.SetFont(m_fontTitle, TRUE);
    m_stcContent.SetWindowText(LoadResString(IDS_WELCOME_CONTENT));
    m_strRollbackVersion = GetRollbackVersion();
    CString strOffer;
    strOffer.Format(LoadResString(IDS_ROLLBACK_OFFER), m_strRollbackVersion.GetString());
    m_btnRollback.SetWindowText(strOffer);
    // An empty version means there is nothing to return to, so the button stays hidden.
    m_btnRollback.ShowWindow(m_strRollbackVersion.IsEmpty() ? SW_HIDE : SW_SHOW);
    return TRUE;
}

BOOL CWelcomePage::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The notification code is checked too, so that other notifications from the button do not
    // start a rollback.
    if (LOWORD(wParam) == IDC_WELCOME_ROLLBACK && HIWORD(wParam) == BN_CLICKED) {
        OfferRollback();
        return TRUE;
    }
    return CSidePicturePage::OnCommand(wParam, lParam);
}

// Asks, then leaves the rollback to "/rollback", which waits for Quillora
// to exit and tells how it went; the wizard closes.
void CWelcomePage::OfferRollback()
{
    CString strTitle, strQuestion;
    strTitle.Format(LoadResString(IDS_ROLLBACK_OFFER), m_strRollbackVersion.GetString());
    strQuestion.Format(LoadResString(IDS_ROLLBACK_QUESTION), m_strRollbackVersion.GetString());
    if (!ShowConfirmDialog(strTitle, strQuestion)) return;
    const CString strUpdater = AfxGetModuleFilePath(nullptr);
    // The path is quoted because it may contain spaces; otherwise the new process would split it
    // into several arguments.
    const CString strCommand = L"\"" + strUpdater + L"\" /rollback";
    // CreateProcessW may write to its command line, so it gets a modifiable copy; the + 1 includes
    // the terminating null.
    std::vector<wchar_t> command(strCommand.GetString(), strCommand.GetString() + strCommand.GetLength() + 1);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(strUpdater, command.data(), nullptr, nullptr, FALSE, 0, nullptr, GetModuleFolder(), &si, &pi)) {
        LogFailure(L"wizard: starting /rollback", L"CreateProcessW", GetLastError());
        // If the start fails, the wizard stays open and the user can go on with it.
        return;
    }
    // Closing the handles does not end the new process; it only gives up this process's references
    // to it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    LogLine(L"wizard: started /rollback to version " + m_strRollbackVersion);
    if (auto* pSheet = dynamic_cast<CMainWnd*>(AfxGetApp()->m_pMainWnd)) {
        // The user has just agreed to the rollback, so the flag is set first to skip the cancel
        // question.
        pSheet->m_bCloseWithoutConfirm = true;
        pSheet->ConfirmAndClose();
    }
}
