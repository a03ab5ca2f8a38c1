#include "UpdaterApp.h"
#include "DeferredInstall.h"
#include "FolderTree.h"
#include "MainWnd.h"
#include "Settings.h"
#include "SingleWizard.h"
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
    if (!m_bInstallMode) RemoveInstallLeftovers();
    if (m_bCheckMode) RunSilentCheck();
    else if (m_bInstallMode) RunDeferredInstall();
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
        singleWizard.ShowRunningWizard();
        return;
    }
    if (!ReadSetting(L"update-cache", L"").IsEmpty()) {
        // An earlier update still waits for "/install"; the staging folder stays.
        AfxMessageBox(IDS_LAST_UPDATE_NOT_COMPLETE, MB_OK, 0);
        return;
    }
    g_brHollow.CreateStockObject(NULL_BRUSH);
    ResetUpdateFolder();

    // Destroying the sheet stops a page's worker that still runs.
    auto pSheet = std::make_unique<CMainWnd>();
    m_pMainWnd = pSheet.get();
    pSheet->DoModal();
    m_pMainWnd = nullptr;
    pSheet.reset();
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
    // The sheet's window is never created: the worker finds the sheet
    // through m_pMainWnd and, in silent mode, touches no window.
    auto pSheet = std::make_unique<CMainWnd>();
    m_pMainWnd = pSheet.get();
    pSheet->m_pageCheck.StartCheckWorker();
    HANDLE hWorker = pSheet->m_pageCheck.m_hWorkerThread.Get();
    bool bEnded = hWorker && WaitForSingleObject(hWorker, kSilentCheckMilliseconds) == WAIT_OBJECT_0;
    // A late worker is cut off first, so that nothing it does afterwards can
    // change the answer.
    pSheet->m_pageCheck.StopWorker();
    if (!bEnded) m_nCheckResult = 0;
    m_pMainWnd = nullptr;
    pSheet.reset();
}
