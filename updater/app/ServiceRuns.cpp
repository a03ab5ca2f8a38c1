// The runs of an install for all users: they ask the update service, or
// offer to run again with administrator rights where none is registered.
#include "UpdaterApp.h"
#include "AfxModulePath.h"
#include "BackgroundDownload.h"
#include "ConfirmDlg.h"
#include "DeferredInstall.h"
#include "DiagnosticLog.h"
#include "InstallLock.h"
#include "InstallScope.h"
#include "ResString.h"
#include "ServiceClient.h"
#include "ServiceNames.h"
#include "Settings.h"
#include "resource.h"
#include <shellapi.h>

const wchar_t kElevatedArgument[] = L"/elevated";

void CUpdaterApp::OfferElevation()
{
    LogLine(CString(L"wizard: this install is for all users and the update service ") + kUpdateServiceName +
            L" is not registered: offering to run with administrator rights");
    if (!ShowConfirmDialog(LoadResString(IDS_WINDOW_TITLE), LoadResString(IDS_ELEVATION_OFFER))) {
        LogLine(L"end: the user declined to run the update with administrator rights");
        return;
    }
    const CString strProgram = AfxGetModuleFilePath(nullptr);
    const CString strFolder = GetModuleFolder();
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = strProgram;
    info.lpParameters = kElevatedArgument;
    info.lpDirectory = strFolder;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        // Declined at the prompt (1223), or refused.
        LogFailure(L"end: running the update with administrator rights", L"ShellExecuteExW", GetLastError());
        return;
    }
    LogLine(L"end: the update goes on with administrator rights");
}

namespace {
// The runs without a window follow nothing of the service's progress.
class CNoProgress : public IServiceProgress {};

const DWORD kServiceSilentMs = 30000;
}

bool CUpdaterApp::CheckThroughService()
{
    if (!IsPerMachineInstall() || !IsUpdateServiceRegistered()) return false;
    const DWORD kSilentCheckMilliseconds = 10000;
    CNoProgress progress;
    PipeMessage answer;
    DWORD dwHolder = 0;
    const ServiceReach reach =
        AskUpdateService(PipeCheck, progress, answer, nullptr, kSilentCheckMilliseconds, &dwHolder);
    m_nCheckResult = reach == ServiceReach::Answered && answer.nKind == PipeAnswer && answer.nCode == CheckUpdateOffered;
    CString strLine;
    strLine.Format(L"end: /check answers %d through the update service (%s)", m_nCheckResult,
                   DescribeServiceReach(reach, answer, dwHolder).GetString());
    LogLine(strLine);
    return true;
}

bool CUpdaterApp::DownloadThroughService()
{
    if (!IsPerMachineInstall()) return false;
    if (!IsUpdateServiceRegistered()) {
        m_nDownloadResult = BackgroundFailed;
        LogLine(CString(L"end: /download answers 2: this install is for all users and the update service ") +
                kUpdateServiceName + L" is not registered (run Updater.exe /register-service as administrator)");
        return true;
    }
    CNoProgress progress;
    PipeMessage answer;
    DWORD dwHolder = 0;
    const ServiceReach reach = AskUpdateService(PipeDownload, progress, answer, nullptr, kServiceSilentMs, &dwHolder);
    const bool bAnswered = reach == ServiceReach::Answered && answer.nKind == PipeAnswer && answer.nCode <= BackgroundFailed;
    m_nDownloadResult = bAnswered ? answer.nCode : BackgroundFailed;
    CString strLine;
    strLine.Format(L"end: /download answers %d through the update service (%s)", m_nDownloadResult,
                   DescribeServiceReach(reach, answer, dwHolder).GetString());
    LogLine(strLine);
    return true;
}

bool CUpdaterApp::InstallThroughService()
{
    if (!IsPerMachineInstall() || !IsUpdateServiceRegistered()) return false;
    // Quillora runs in the user's session, where the service cannot see its
    // mutex: the user's run waits for it to exit before asking.
    WaitUntilQuilloraHasExited();
    LogLine(L"install: Quillora has exited; asking the update service to install");
    CNoProgress progress;
    PipeMessage answer;
    // The service waits for Quillora to exit: no bound on its silence. A job
    // before this one (a download, or the recovery of an install cut short
    // at the service's start) is waited for.
    const DWORD kBusyWaitMs = 120000;
    DWORD dwHolder = 0;
    auto askToInstall = [&] {
        const DWORD dwStart = GetTickCount();
        ServiceReach reachNow = AskUpdateService(PipeInstall, progress, answer, nullptr, INFINITE, &dwHolder);
        while (reachNow == ServiceReach::Answered && answer.nKind == PipeRefusal && answer.nCode == RefusedBusy &&
               GetTickCount() - dwStart < kBusyWaitMs) {
            Sleep(500);
            reachNow = AskUpdateService(PipeInstall, progress, answer, nullptr, INFINITE, &dwHolder);
        }
        return reachNow;
    };
    ServiceReach reach = askToInstall();
    // A service that ended without an answer may have left its install half
    // done, in a folder this user may not even see. Started again, it
    // finishes or undoes that first: asked once more.
    if (reach != ServiceReach::Answered) {
        LogLine(L"install: the update service gave no answer (its installation may have been cut short): asking it again");
        reach = askToInstall();
    }
    if (IsInstallCutShort()) {
        // Quillora never runs on a folder of old and new files.
        m_nInstallResult = InstallExitPending;
        LogLine(L"install: an installation is still cut short after the update service's answer: "
                L"Quillora is not started");
        TellUser(CutShortInstallText(), m_bQuiet != FALSE);
        CString strLine;
        strLine.Format(L"end: /install answers %d through the update service (%s)", m_nInstallResult,
                       DescribeServiceReach(reach, answer, dwHolder).GetString());
        LogLine(strLine);
        return true;
    }
    const bool bAnswered = reach == ServiceReach::Answered && answer.nKind == PipeAnswer;
    m_nInstallResult = bAnswered && answer.nCode <= InstallExitDiscarded ? answer.nCode : InstallExitPending;
    std::u16string text;
    if (bAnswered && ReadPipeAnswer(answer, text) && !text.empty()) {
        const CString strMessage = PipeTextToString(text);
        if (m_bQuiet) LogLine(L"install: message: " + strMessage);
        else AfxMessageBox(strMessage, MB_OK, 0);
    }
    // A service cannot start a program on the user's desktop: the user's run does.
    StartQuilloraAsUser();
    CString strLine;
    strLine.Format(L"end: /install answers %d through the update service (%s)", m_nInstallResult,
                   DescribeServiceReach(reach, answer, dwHolder).GetString());
    LogLine(strLine);
    return true;
}
