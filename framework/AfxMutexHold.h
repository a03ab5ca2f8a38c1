// A named mutex held for a scope, waited for at most a given time: a
// holder that was killed leaves it to the next (abandoned counts as held).
// Not held (a wait that timed out, or no mutex) the scope goes on unguarded,
// as the callers' bounded waits intend.
#pragma once
#include <windows.h>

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

private:
    HANDLE m_hMutex;
    DWORD m_dwWait = WAIT_FAILED;
};
