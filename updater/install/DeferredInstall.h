// "Updater /install": puts a staged update in place once Quillora has exited.
#pragma once
#include "AfxString.h"

// Name of the mutex that Quillora holds while it runs.
extern const wchar_t* const kQuilloraMutexName;

// What "/install" answers through its exit code.
enum InstallExitCode {
    InstallExitDone = 0,        // installed, or nothing was pending
    InstallExitPending = 1,     // still pending: tried again at the next exit
    InstallExitDiscarded = 2,   // the update can never be installed and is gone
};

// With bQuiet nothing is shown: every message goes to the diagnostic log.
InstallExitCode RunDeferredInstall(bool bQuiet);
// Removes what a completed installation could not remove while it ran; does
// nothing while an installation runs or an update is pending.
void RemoveInstallLeftovers();
// Drops a pending update whole (its staged files and its marks); "version"
// names again the version whose files are installed. The rollback set stays.
void DropPendingUpdate();
// A message of "/install" or "/rollback": shown, or with bQuiet only logged.
// pszRun names the run in the log line ("install: message: ...").
void TellUser(const CString& strText, bool bQuiet, const wchar_t* pszRun = L"install");
