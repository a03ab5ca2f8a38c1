// "Updater /rollback": returns the install to the release it had before the
// last update, from the rollback set that update kept (RollbackSet.h), once
// Quillora has exited. All or nothing, as an installation: the same
// transaction, with the set as its staging folder and a journal in the set.
#pragma once
#include "InstallJournal.h"
#include "InstallTransaction.h"

// What "/rollback" answers through its exit code.
enum RollbackExitCode {
    RollbackExitDone = 0,      // the earlier release is back
    RollbackExitNothing = 1,   // no rollback set
    RollbackExitRefused = 2,   // a file changed since the update, or one that cannot be put back now
};

// With bQuiet nothing is shown: every message goes to the diagnostic log.
// With bForce, files changed since the update are kept as they are and
// everything else goes back.
RollbackExitCode RunDeferredRollback(bool bQuiet, bool bForce);

// Finishes or undoes a rollback that was cut short, as Recover does for an
// installation; None when there was none.
JournalState RecoverInterruptedRollback(InstallFailure& failure);

// The version a rollback would return to; empty when there is no set.
CString GetRollbackVersion();
