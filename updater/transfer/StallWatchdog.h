// CStallWatchdog: bounds every blocking WinINet call on one request. The
// caller arms it before a call and after every sign of progress; when no
// progress comes within the time-out, it closes the request handle, which
// makes the blocked call fail. WinINet's own time-outs do not cover every
// phase everywhere (a TLS handshake that never comes waits far longer).
// Arming only stores a tick count: cheap enough for every read.
#pragma once
#include <windows.h>
#include <wininet.h>
#include <atomic>
#include <mutex>

class CStallWatchdog {
public:
    CStallWatchdog() = default;
    ~CStallWatchdog() { Stop(); }
    CStallWatchdog(const CStallWatchdog&) = delete;
    CStallWatchdog& operator=(const CStallWatchdog&) = delete;

    // Watches hRequest from now on; false when the system timer could not be
    // made (then nothing is watched and WinINet's own time-outs apply).
    bool Start(HINTERNET hRequest, DWORD dwTimeout);
    // Ends the watch; after it returns the handle is never touched again.
    void Stop();

    // The time-out starts again now. Disarm: no call is in progress.
    void Arm() { m_nDeadline.store(GetTickCount() + m_dwTimeout + 1, std::memory_order_relaxed); }
    void Disarm() { m_nDeadline.store(0, std::memory_order_relaxed); }

    // True once the watchdog has closed the request handle.
    bool HasFired();

    // WinINet's status callback: any status of the watched call on this
    // thread (connected, request sent, response received ...) is progress.
    static void CALLBACK OnStatus(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD);

private:
    static void CALLBACK OnTick(void* pContext, BOOLEAN);
    void Check();

    std::mutex m_mutex;
    HINTERNET m_hRequest = nullptr;
    HANDLE m_hTimer = nullptr;
    DWORD m_dwTimeout = 0;
    std::atomic<DWORD> m_nDeadline{ 0 };   // tick count; 0 while disarmed
    bool m_bFired = false;
};

// Arms a watchdog for one blocking call and disarms it after.
class CWatchedCall {
public:
    explicit CWatchedCall(CStallWatchdog& watchdog);
    ~CWatchedCall();
    CWatchedCall(const CWatchedCall&) = delete;
    CWatchedCall& operator=(const CWatchedCall&) = delete;

private:
    CStallWatchdog& m_watchdog;
    CStallWatchdog* m_pOuter;
};
