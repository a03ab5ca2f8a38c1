#include "UpdaterApp.h"
#include "BackgroundDownload.h"
#include "CheckSchedule.h"
#include "CrashExit.h"
#include "DeferredInstall.h"
#include "DeferredRollback.h"
#include "DiagnosticLog.h"
#include "ErrorDlg.h"
#include "EventReport.h"
#include "FolderTree.h"
#include "InstallScope.h"
#include "ServiceRegistration.h"
#include "ServiceClient.h"
#include "ServiceNames.h"
#include "UpdateService.h"
#include "TrustedListKeys.h"
#include "MainWnd.h"
#include "RequestUrl.h"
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


namespace {
// What "/install" did, as its event report tells it.
UpdateEvent InstallReport(const InstallRunFacts& facts)
{
    UpdateEvent event;
    event.pszStage = L"install";
    event.strInstalled = facts.strVersionBefore;
    event.strOffered = facts.strVersionOfUpdate;
    event.dwError = facts.dwError;
    switch (facts.nExit) {
    case InstallExitDone: event.pszEvent = L"install"; break;
    case InstallExitPending: event.pszEvent = L"failure"; event.pszReason = L"pending"; break;
    case InstallExitDiscarded: event.pszEvent = L"discard"; event.pszReason = L"cannot-install"; break;
    }
    return event;
}
}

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
    const wchar_t* pszMode = m_bCheckMode ? L"/check" : m_bInstallMode ? L"/install" : m_bDownloadMode ? L"/download"
                           : m_bRollbackMode ? L"/rollback" : m_bServiceMode ? L"/service"
                           : m_bRegisterMode ? L"/register-service" : m_bUnregisterMode ? L"/unregister-service"
                           : L"wizard";
    // A crash ends the run as its failure does: "/check" answers 0 as for
    // any failed check, "/download" 2; "/install" leaves its journal and the
    // update pending for the next run and answers 1 as it does then.
    const UINT nCrashCode = m_bDownloadMode || m_bServiceMode || m_bRegisterMode || m_bUnregisterMode
                                ? static_cast<UINT>(BackgroundFailed)
                          : m_bInstallMode  ? static_cast<UINT>(InstallExitPending)
                          : m_bRollbackMode ? static_cast<UINT>(RollbackExitRefused) : 0;
    EndRunOnCrash(pszMode, nCrashCode);
    LogLine(CString(L"start: ") + pszMode + L", version " + GetInstalledVersion() + L", base URL " +
            UrlForLog(GetUpdateURL()) + L", " + DescribeListKeys(GetInstallationListKeys()) + L", Windows " +
            WindowsVersionName(GetRunningWindowsVersion()));
    for (const CString& strNote : GetUpdatePolicy().notes) LogLine(strNote);
    // "/check" shows nothing; the log stays English whatever is chosen.
    if (!m_bCheckMode) SelectUiLanguage();
    if (m_bRegisterMode || m_bUnregisterMode) {
        m_nServiceResult = m_bRegisterMode ? RegisterUpdateService() : UnregisterUpdateService();
        return FALSE;
    }
    if (m_bServiceMode) {
        // The service finishes or undoes a cut-short installation itself.
        m_nServiceResult = RunUpdateService();
        return FALSE;
    }
    if (!m_bInstallMode && !m_bRollbackMode) RemoveInstallLeftovers();
    if (m_bCheckMode) {
        if (!CheckThroughService()) RunSilentCheck();
    }
    else if (m_bRollbackMode) RunRollback();
    else if (m_bInstallMode) {
        if (!InstallThroughService()) {
            InstallRunFacts facts;
            m_nInstallResult = RunDeferredInstall(m_bQuiet != FALSE, &facts);
            if (facts.bAnythingPending) SendEventReport(InstallReport(facts));
            CString strEnd;
            strEnd.Format(L"end: /install answers %d", m_nInstallResult);
            LogLine(strEnd);
        }
    }
    else if (m_bDownloadMode) {
        if (!DownloadThroughService()) RunDownload();
    }
    else RunWizard();
    // Bounded: a report server that hangs delays no run by more than the
    // reports' time.
    FinishEventReports();
    return FALSE;
}

int CUpdaterApp::ExitInstance()
{
    if (m_bCheckMode) return m_nCheckResult;
    if (m_bInstallMode) return m_nInstallResult;
    if (m_bServiceMode || m_bRegisterMode || m_bUnregisterMode) return m_nServiceResult;
    if (m_bRollbackMode) return m_nRollbackResult;
    return m_bDownloadMode ? m_nDownloadResult : 0;
}

void CUpdaterApp::DecideMode()
{
    // The runtime library has split and unquoted the command line; only the
    // first real argument counts, compared exactly and with case.
    if (__argc <= 1 || !__wargv || !__wargv[1]) return;
    const wchar_t* pszMode = __wargv[1];
    if (wcscmp(pszMode, L"/check") == 0) m_bCheckMode = TRUE;
    else if (wcscmp(pszMode, L"/install") == 0) {
        m_bInstallMode = TRUE;
        // "/install /quiet": nothing shown, for unattended installs.
        m_bQuiet = __argc > 2 && __wargv[2] && wcscmp(__wargv[2], L"/quiet") == 0;
    }
    else if (wcscmp(pszMode, L"/download") == 0) m_bDownloadMode = TRUE;
    else if (wcscmp(pszMode, kServiceRunArgument) == 0) m_bServiceMode = TRUE;
    else if (wcscmp(pszMode, L"/register-service") == 0) m_bRegisterMode = TRUE;
    else if (wcscmp(pszMode, L"/unregister-service") == 0) m_bUnregisterMode = TRUE;
    else if (wcscmp(pszMode, L"/rollback") == 0) {
        m_bRollbackMode = TRUE;
        // "/quiet" and "/force" in either order.
        for (int i = 2; i < __argc && __wargv[i]; ++i) {
            if (wcscmp(__wargv[i], L"/quiet") == 0) m_bQuiet = TRUE;
            else if (wcscmp(__wargv[i], L"/force") == 0) m_bForce = TRUE;
        }
    }
}

void CUpdaterApp::RunRollback()
{
    m_nRollbackResult = RunDeferredRollback(m_bQuiet != FALSE, m_bForce != FALSE);
    CString strEnd;
    strEnd.Format(L"end: /rollback answers %d", m_nRollbackResult);
    LogLine(strEnd);
}

void CUpdaterApp::RunWizard()
{
    // An install for all users: the update service does the work, or, where
    // none is registered, this wizard again with administrator rights.
    const bool bElevatedRun = __argc > 1 && __wargv && __wargv[1] && wcscmp(__wargv[1], kElevatedArgument) == 0;
    const bool bThroughService = !bElevatedRun && IsPerMachineInstall();
    if (bThroughService && !IsUpdateServiceRegistered()) {
        OfferElevation();
        return;
    }
    // A second wizard would empty the staging folder under the first one.
    CSingleWizard singleWizard(GetModuleFolder());
    if (!singleWizard.IsFirst()) {
        if (IsBackgroundDownloadRunning(GetModuleFolder())) {
            LogLine(L"end: a background download runs in this folder");
            AfxMessageBox(IDS_DOWNLOAD_RUNNING, MB_OK, 0);
            return;
        }
        LogLine(L"end: another wizard runs in this folder");
        singleWizard.ShowRunningWizard();
        return;
    }
    g_brHollow.CreateStockObject(NULL_BRUSH);
    // The staging folder stays: "/install" still installs what it holds.
    if (GetUpdatePolicy().bDisableUpdates) {
        LogLine(L"end: updates are turned off by the machine's policy");
        ShowNoticeDialog(LoadResString(IDS_WINDOW_TITLE), LoadResString(IDS_UPDATES_DISABLED), 14);
        return;
    }
    if (GetUpdatePolicy().bListKeyUnusable) {
        LogLine(L"end: updates stay off: the policy's ListKey is not a P-256 public key");
        ShowNoticeDialog(LoadResString(IDS_WINDOW_TITLE), LoadResString(IDS_POLICY_KEY_UNUSABLE), 14);
        return;
    }
    if (!ReadSetting(L"update-cache", L"").IsEmpty()) {
        // An earlier update still waits for "/install"; the staging folder stays.
        LogLine(L"end: an earlier update waits for /install");
        AfxMessageBox(IDS_LAST_UPDATE_NOT_COMPLETE, MB_OK, 0);
        return;
    }
    // The service's staging folder is the service's.
    if (!bThroughService) ResetUpdateFolder();

    // Destroying the sheet stops a page's worker that still runs.
    auto pSheet = std::make_unique<CMainWnd>();
    pSheet->m_bThroughService = bThroughService;
    if (bThroughService) LogLine(L"wizard: this install is for all users: the update service checks and downloads");
    m_pMainWnd = pSheet.get();
    pSheet->DoModal();
    m_pMainWnd = nullptr;
    pSheet.reset();
    LogLine(L"end: the wizard has closed");
}

void CUpdaterApp::ResetUpdateFolder()
{
    // A link in the staging folder's place is removed, never entered.
    // The last installation's rollback set stays until the next one.
    CString strFolder = GetUpdateFolder();
    DeleteFolderTreeExcept(strFolder, GetRollbackSetFolder());
    MakeRealFolder(strFolder);
}

void CUpdaterApp::RunSilentCheck()
{
    const DWORD kSilentCheckMilliseconds = 10000;
    const CheckSettings settings = CheckSettings::ForSilentRun();
    // Turned off, nothing is asked and nothing remembered counts.
    const int nIntervalHours = settings.bUpdatesDisabled ? 0 : GetCheckIntervalHours();
    int nRemembered = 0;
    CString strLine;
    // An answer remembered asks nobody, so it reports nothing either.
    if (nIntervalHours > 0 && AnswerFromSchedule(nIntervalHours, settings.strInstalledVersion, nRemembered)) {
        m_nCheckResult = nRemembered;
        strLine.Format(L"end: /check answers %d (remembered)", m_nCheckResult);
        LogLine(strLine);
        return;
    }
    UpdateEvent report;
    m_nCheckResult = AnswerUpdateCheck(settings, kSilentCheckMilliseconds, SilentCheckObserver(), report);
    SendEventReport(report);
    // Only an answer the server's list gave is kept: a failure asks again next time.
    if (nIntervalHours > 0 && wcscmp(report.pszEvent, L"check") == 0)
        RememberCheck(m_nCheckResult, settings.strInstalledVersion, nIntervalHours);
    strLine.Format(L"end: /check answers %d", m_nCheckResult);
    LogLine(strLine);
}

void CUpdaterApp::RunDownload()
{
    // The mark before the claim, so that a wizard refused the claim knows why.
    CBackgroundDownloadMark mark(GetModuleFolder());
    CSingleWizard claim(GetModuleFolder());
    if (!claim.IsFirst()) {
        m_nDownloadResult = BackgroundFailed;
        LogLine(L"end: /download answers 2: a wizard or another /download runs in this folder");
        return;
    }
    if (!ReadSetting(L"update-cache", L"").IsEmpty()) {
        m_nDownloadResult = BackgroundUpdatePending;
        LogLine(L"end: /download answers 1: an earlier update already waits for /install");
        return;
    }
    if (GetUpdatePolicy().bDisableUpdates) {
        m_nDownloadResult = BackgroundNothingToDo;
        LogLine(L"end: /download answers 0: updates are turned off by the machine's policy");
        return;
    }
    if (GetUpdatePolicy().bListKeyUnusable) {
        // Nothing could ever be trusted: a failure, not "nothing to do".
        m_nDownloadResult = BackgroundFailed;
        LogLine(L"end: /download answers 2: the policy's ListKey is not a P-256 public key");
        return;
    }
    ResetUpdateFolder();
    m_nDownloadResult = RunBackgroundDownload(SilentCheckObserver(), SilentDownloadObserver());
    static const wchar_t* const kMeanings[] = { L"nothing to download", L"an update waits for /install",
                                                L"the check or the download failed, nothing is pending" };
    CString strLine;
    strLine.Format(L"end: /download answers %d: %s", m_nDownloadResult, kMeanings[m_nDownloadResult]);
    LogLine(strLine);
}
