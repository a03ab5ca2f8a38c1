// "Updater /install": puts a staged update in place once Quillora has exited.
#pragma once
#include "AfxString.h"
#include <windows.h>

// Name of the mutex that Quillora holds while it runs.
extern const wchar_t* const kQuilloraMutexName;

// What "/install" answers through its exit code.
enum InstallExitCode {
    InstallExitDone = 0,        // installed, or nothing was pending
    InstallExitPending = 1,     // still pending: tried again at the next exit
    InstallExitDiscarded = 2,   // the update can never be installed and is gone
};

// What a run did, for its event report.
struct InstallRunFacts {
    bool bAnythingPending = false;   // false: nothing to report
    InstallExitCode nExit = InstallExitDone;
    CString strVersionBefore;        // whose files were installed before the update
    CString strVersionOfUpdate;      // the update's own
    CString strCall;                 // the failed system call of a pending or discarded update
    DWORD dwError = 0;
};

// With bQuiet nothing is shown: every message goes to the diagnostic log.
// After an installation the uninstall entry's DisplayVersion names the new
// version (UninstallEntry.h).
InstallExitCode RunDeferredInstall(bool bQuiet, InstallRunFacts* pFacts = nullptr);
// The update service's install: the same, but Quillora is not started (the
// service has no desktop; its client starts it) and nothing is shown: the
// message "/install" would show is handed back (empty when none). A service
// never waits without end: another run's lock, or a Quillora mutex it can
// see (held in its own session by anyone), waited for kServiceInstallWaitMs
// at most, leave the update pending (answer 1, with the message naming the
// file and the call that timed out).
const DWORD kServiceInstallWaitMs = 30000;
InstallExitCode RunInstallForService(CString& strMessage);
// An installation was cut short (its journal is there): the next one
// finishes or undoes it first.
bool IsInstallCutShort();
// What "/install" tells of an update that stays pending because its
// installation is cut short and nothing could finish or undo it.
CString CutShortInstallText();
// Starts quillora.exe from the install folder; false (and a log line) when
// it cannot be started.
bool StartQuilloraAsUser();
// Removes what a completed installation could not remove while it ran; does
// nothing while an installation runs or an update is pending.
void RemoveInstallLeftovers();
// Drops a pending update whole (its staged files and its marks); "version"
// names again the version whose files are installed. The rollback set stays.
void DropPendingUpdate();
// A message of "/install" or "/rollback": shown, or with bQuiet only logged.
// pszRun names the run in the log line ("install: message: ...").
void TellUser(const CString& strText, bool bQuiet, const wchar_t* pszRun = L"install");
