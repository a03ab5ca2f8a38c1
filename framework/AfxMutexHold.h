// A named mutex held for a scope, waited for at most a given time: a
// holder that was killed leaves it to the next (abandoned counts as held).
// Not held (a wait that timed out, or no mutex) the scope goes on unguarded,
// as the callers' bounded waits intend.
#pragma once
#include <windows.h>
#include <atomic>

class CMutexHold {
public:
    CMutexHold(HANDLE hMutex, DWORD dwMilliseconds) : m_hMutex(hMutex)
    {
        if (m_hMutex) m_dwWait = WaitForSingleObject(m_hMutex, dwMilliseconds);
    }
    ~CMutexHold()
    {
        if (m_dwWait == WAIT_OBJECT_0 || m_dwWait == WAIT_ABANDONED) ReleaseMutex(m_hMutex);
    }
    CMutexHold(const CMutexHold&) = delete;
    CMutexHold& operator=(const CMutexHold&) = delete;
    // The wait ran out with another process still holding the mutex.
    bool TimedOut() const { return m_dwWait == WAIT_TIMEOUT; }

private:
    HANDLE m_hMutex;
    DWORD m_dwWait = WAIT_FAILED;
};

// How long a process waits for a lock that other processes share. Once a
// wait has run out, the lock is taken to be held by one who never lets go
// (any local user can hold a machine-wide mutex): from then on each wait is
// short, so that a run that takes it often still ends in its time.
class CLockPatience {
public:
    CLockPatience(DWORD dwFullMs, DWORD dwAfterTimeOutMs) : m_dwFullMs(dwFullMs), m_dwAfterMs(dwAfterTimeOutMs) {}
    DWORD WaitMs() const { return m_bRanOut.load() ? m_dwAfterMs : m_dwFullMs; }
    // True for the first wait that ran out, to say so once.
    bool Note(const CMutexHold& hold) { return hold.TimedOut() && !m_bRanOut.exchange(true); }

private:
    const DWORD m_dwFullMs;
    const DWORD m_dwAfterMs;
    std::atomic<bool> m_bRanOut{ false };
};
