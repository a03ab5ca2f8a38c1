// What every run that changes the install folder's files shares: the wait
// for Quillora to exit, and the machine-wide locks of the install folder.
#pragma once
#include "AfxHandle.h"
#include "AfxString.h"

// Only the right to wait is asked for: a mutex made by Quillora run as
// administrator, or with any stricter security, grants no more, and a refused
// open means that it exists all the same. Only "no such mutex" ends the
// wait; false when Quillora still runs after dwMilliseconds.
bool WaitUntilQuilloraHasExited(DWORD dwMilliseconds = INFINITE);

// One installation (or rollback) at a time per install folder,
// machine-wide: Quillora may start one at every exit, in any session. Only
// /install and /rollback take this lock, so a wait for it is a wait for
// another of them.
extern const wchar_t kInstallLockKind[];
// Held while a run changes the install folder's leftovers: by /install and
// /rollback for their whole work, by every other run for its clean-up at
// start, which yields when it cannot have it at once.
extern const wchar_t kFolderWorkLockKind[];

enum class LockState { Held, HeldAfterAnotherRun, Refused, NotHeld };

// A lock of the install folder, held until the object goes.
class CInstallLock {
public:
    CInstallLock(const wchar_t* pszKind, const CString& strInstallFolder, DWORD dwMilliseconds);
    ~CInstallLock();
    CInstallLock(const CInstallLock&) = delete;
    CInstallLock& operator=(const CInstallLock&) = delete;
    LockState State() const { return m_nState; }
    bool IsOwned() const { return m_bOwned; }
    DWORD Error() const { return m_dwError; }

private:
    CHandle m_hMutex;
    LockState m_nState = LockState::NotHeld;
    DWORD m_dwError = ERROR_SUCCESS;
    bool m_bOwned = false;
};
