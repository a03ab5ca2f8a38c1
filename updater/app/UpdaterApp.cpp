#include "UpdaterApp.h"
#include "DeferredInstall.h"
#include "DiagnosticLog.h"
#include "ErrorDlg.h"
#include "FolderTree.h"
#include "MainWnd.h"
#include "ResString.h"
#include "Settings.h"
#include "SilentCheck.h"
#include "SingleWizard.h"
#include "UiLanguage.h"
#include "UpdatePolicy.h"
#include "WindowsVersion.h"
#include "resource.h"
#include <commctrl.h>
#include <cstdlib>
#include <cwchar>
#include <memory>


CUpdaterApp* GetUpdaterApp()
{
    return dynamic_cast<CUpdaterApp*>(AfxGetApp());
}

CUpdaterApp::CUpdaterApp()
    : CWinApp(nullptr)
{
}

BOOL CUpdaterApp::InitInstance()
{
    INITCOMMONCONTROLSEX icc = { 8, 0xFF };
    InitCommonControlsEx(&icc);
    CWinApp::InitInstance();
    AfxEnableControlContainer();

    DecideMode();
    StartDiagnosticLog(GetDiagnosticLogPath());
    const wchar_t* pszMode = m_bCheckMode ? L"/check" : m_bInstallMode ? L"/install" : L"wizard";
    LogLine(CString(L"start: ") + pszMode + L", version " + GetInstalledVersion() + L", base URL " +
            UrlForLog(GetUpdateURL()) + L", Windows " + WindowsVersionText(GetRunningWindowsVersion()));
    for (const CString& strNote : GetUpdatePolicy().notes) LogLine(strNote);
    // "/check" shows nothing; the log stays English whatever is chosen.
    if (!m_bCheckMode) SelectUiLanguage();
    if (!m_bInstallMode) RemoveInstallLeftovers();
    if (m_bCheckMode) RunSilentCheck();
    else if (m_bInstallMode) {
        RunDeferredInstall();
        LogLine(L"end: /install");
    }
    else RunWizard();
    return FALSE;
}

int CUpdaterApp::ExitInstance()
{
    return m_bCheckMode ? m_nCheckResult : 0;
}

void CUpdaterApp::DecideMode()
{
    // The runtime library has split and unquoted the command line; only the
    // first real argument counts, compared exactly and with case.
    if (__argc <= 1 || !__wargv || !__wargv[1]) return;
    const wchar_t* pszMode = __wargv[1];
    if (wcscmp(pszMode, L"/check") == 0) m_bCheckMode = TRUE;
    else if (wcscmp(pszMode, L"/install") == 0) m_bInstallMode = TRUE;
}

void CUpdaterApp::RunWizard()
{
    // A second wizard would empty the staging folder under the first one.
    CSingleWizard singleWizard(GetModuleFolder());
    if (!singleWizard.IsFirst()) {
        LogLine(L"end: another wizard runs in this folder");
        singleWizard.ShowRunningWizard();
        return;
    }
    g_brHollow.CreateStockObject(NULL_BRUSH);
    if (GetUpdatePolicy().bDisableUpdates) {
        // The staging folder stays: "/install" still installs what it holds.
        LogLine(L"end: updates are turned off by the machine's policy");
        ShowErrorDialog(LoadResString(IDS_WINDOW_TITLE), LoadResString(IDS_UPDATES_DISABLED), 14);
        return;
    }
    if (!ReadSetting(L"update-cache", L"").IsEmpty()) {
        // An earlier update still waits for "/install"; the staging folder stays.
        LogLine(L"end: an earlier update waits for /install");
        AfxMessageBox(IDS_LAST_UPDATE_NOT_COMPLETE, MB_OK, 0);
        return;
    }
    ResetUpdateFolder();

    // Destroying the sheet stops a page's worker that still runs.
    auto pSheet = std::make_unique<CMainWnd>();
    m_pMainWnd = pSheet.get();
    pSheet->DoModal();
    m_pMainWnd = nullptr;
    pSheet.reset();
    LogLine(L"end: the wizard has closed");
}

void CUpdaterApp::ResetUpdateFolder()
{
    // A link in the staging folder's place is removed, never entered.
    CString strFolder = GetUpdateFolder();
    DeleteFolderTree(strFolder);
    MakeRealFolder(strFolder);
}

void CUpdaterApp::RunSilentCheck()
{
    const DWORD kSilentCheckMilliseconds = 10000;
    m_nCheckResult = AnswerUpdateCheck(CheckSettings::ForSilentRun(), kSilentCheckMilliseconds);
    CString strLine;
    strLine.Format(L"end: /check answers %d", m_nCheckResult);
    LogLine(strLine);
}
