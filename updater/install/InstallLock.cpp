/*
 * Polls for Quillora's named mutex until it is gone, and takes a named mutex per install folder
 * and kind of lock. The lock's constructor reports its outcome only through State(), IsOwned() and
 * Error(), so callers must look there before they go on.
 */
#include "InstallLock.h"
#include "DeferredInstall.h"
#include "DiagnosticLog.h"
#include "FolderLockName.h"

const wchar_t kInstallLockKind[] = L"Install";
const wchar_t kFolderWorkLockKind[] = L"FolderWork";

namespace {
// Every look at Quillora's mutex after its exit adds to the time it is away.
const DWORD kPollMilliseconds = 10;
}

bool WaitUntilQuilloraHasExited(DWORD dwMilliseconds)
{
    const DWORD dwStart = GetTickCount();
    for (;;) {
        CHandle hMutex(OpenMutexW(SYNCHRONIZE, FALSE, kQuilloraMutexName));
        if (!hMutex && GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        // An open handle keeps the mutex in existence, so it must not be held through the sleep.
        hMutex.Close();
        // The unsigned difference survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 gives
        // 32.
        if (dwMilliseconds != INFINITE && GetTickCount() - dwStart >= dwMilliseconds) return false;
        Sleep(kPollMilliseconds);
    }
}

CInstallLock::CInstallLock(const wchar_t* pszKind, const CString& strInstallFolder, DWORD dwMilliseconds)
    : m_hMutex(CreateMutexW(nullptr, FALSE, FolderLockName(pszKind, strInstallFolder)))
{
    if (!m_hMutex) {
        // Refused: another user's run holds it.
        m_dwError = GetLastError();
        if (m_dwError == ERROR_ACCESS_DENIED) m_nState = LockState::Refused;
        return;
    }
    DWORD dwWait = WaitForSingleObject(m_hMutex, 0);
    const bool bWaited = dwWait == WAIT_TIMEOUT && dwMilliseconds > 0;
    if (bWaited) {
        LogLine(CString(L"install: waiting for another run of this install folder (") + pszKind + L")");
        dwWait = WaitForSingleObject(m_hMutex, dwMilliseconds);
    }
    // Set to ERROR_TIMEOUT even when the lock was got, so it means something only when IsOwned()
    // is false.
    m_dwError = dwWait == WAIT_FAILED ? GetLastError() : ERROR_TIMEOUT;
    // A run that was killed holding the lock did not finish its work.
    if (dwWait == WAIT_ABANDONED || (dwWait == WAIT_OBJECT_0 && !bWaited)) m_nState = LockState::Held;
    else if (dwWait == WAIT_OBJECT_0) m_nState = LockState::HeldAfterAnotherRun;
    m_bOwned = dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED;
}

CInstallLock::~CInstallLock()
{
    if (m_bOwned) ReleaseMutex(m_hMutex);
}
