/*
 * Runs the update service under the service manager. RunUpdateService hands the process to the
 * dispatcher, which calls ServiceMain on a thread of its own; that registers OnControl, starts the
 * recovery of an unfinished installation if there is one, and serves the pipe until a stop or
 * idleness. OnControl and ServiceMain meet in the two globals, the status handle and the stop
 * event, which are set before the running state is reported.
 */
#include "UpdateService.h"
#include "AfxHandle.h"
#include "DeferredInstall.h"
#include "DiagnosticLog.h"
#include "ServiceAccess.h"
#include "ServiceNames.h"
#include "ServicePipe.h"
#include "Settings.h"

namespace {
SERVICE_STATUS_HANDLE g_hServiceStatus = nullptr;
HANDLE g_hServiceStop = nullptr;

void ReportState(DWORD dwState, DWORD dwExitCode = NO_ERROR)
{
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = dwState;
    // Controls are accepted only while running, so no stop can arrive before g_hServiceStop exists
    // or after the stop has begun.
    status.dwControlsAccepted = dwState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = dwExitCode;
    status.dwWaitHint = dwState == SERVICE_RUNNING || dwState == SERVICE_STOPPED ? 0 : 10000;
    if (!SetServiceStatus(g_hServiceStatus, &status))
        LogFailure(L"service: telling the service manager its state", L"SetServiceStatus", GetLastError());
}

DWORD WINAPI OnControl(DWORD dwControl, DWORD, LPVOID, LPVOID)
{
    if (dwControl == SERVICE_CONTROL_STOP || dwControl == SERVICE_CONTROL_SHUTDOWN) {
        // Reported before the event is set: the other way round, ServiceMain could report that it
        // has stopped and this late state would follow it.
        ReportState(SERVICE_STOP_PENDING);
        SetEvent(g_hServiceStop);
        return NO_ERROR;
    }
    return dwControl == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

// An installation killed half way is finished or undone before anything
// else, as "/install" does; it is the one job while it runs.
UINT RecoverProc(LPVOID pParam)
{
    // ServiceMain has already claimed the jobs for this thread; the Release at its end gives them
    // back.
    CServiceJobs& jobs = *static_cast<CServiceJobs*>(pParam);
    CString strMessage;
    const InstallExitCode nCode = RunInstallForService(strMessage);
    CString strLine;
    strLine.Format(L"service: the installation that was cut short is recovered (%d)", static_cast<int>(nCode));
    LogLine(strLine);
    jobs.Release();
    return 0;
}

void WINAPI ServiceMain(DWORD, LPWSTR*)
{
    g_hServiceStatus = RegisterServiceCtrlHandlerExW(kUpdateServiceName, OnControl, nullptr);
    if (!g_hServiceStatus) {
        LogFailure(L"service: registering the control handler", L"RegisterServiceCtrlHandlerExW", GetLastError());
        return;
    }
    ReportState(SERVICE_START_PENDING);
    CHandle hStop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    g_hServiceStop = hStop;
    // Nothing is done through a link: each job then answers so itself.
    CString strLink;
    const bool bLink = FindLinkAtServiceFiles(strLink);
    if (bLink) LogLine(L"service: " + strLink + L" is a link to another place: no access list is set, nothing recovered");
    // The settings and the log: users read them, only the system and
    // administrators change them.
    else ProtectForService(GetModuleFolder() + L"\\config", true);
    CServiceJobs jobs;
    CHandle hRecovery;
    PipeRefusalCode nRefusal = RefusedBusy;
    // Claimed before the pipe is served, so a client's job cannot start beside the recovery. The
    // claim comes last in the condition and is not made when there is nothing to recover.
    if (!bLink && IsInstallCutShort() && jobs.Claim(PipeInstall, CallerIdentity(), nRefusal)) {
        LogLine(L"service: an installation was cut short: recovering it");
        CWinThread* pThread = nullptr;
        hRecovery = StartWorkerThread(RecoverProc, &jobs, pThread);
        // No thread will release the claim, so it is given back here and the service goes on
        // serving.
        if (!hRecovery) jobs.Release();
    }
    ReportState(SERVICE_RUNNING);
    const bool bServed = ServeUpdatePipe(jobs, hStop);
    // The recovery thread uses jobs on this stack, so it must end before this function does, even
    // when the pipe could not be served.
    if (hRecovery) WaitForSingleObject(hRecovery, INFINITE);
    LogLine(L"end: the service stops");
    // Must come last: once the service is reported as stopped, the process may end at any moment.
    ReportState(SERVICE_STOPPED, bServed ? NO_ERROR : ERROR_PIPE_BUSY);
}
}

int RunUpdateService()
{
    // The dispatcher finds the end of the table by its null entry. The call returns only after the
    // service has stopped, or at once with an error when the program was started by hand.
    SERVICE_TABLE_ENTRYW table[] = { { const_cast<wchar_t*>(kUpdateServiceName), ServiceMain }, { nullptr, nullptr } };
    if (!StartServiceCtrlDispatcherW(table)) {
        LogFailure(L"end: /service runs only under the service manager", L"StartServiceCtrlDispatcherW", GetLastError());
        return 2;
    }
    return 0;
}
