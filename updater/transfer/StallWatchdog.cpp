#include "StallWatchdog.h"

namespace {
// How often the deadline is looked at; a stall is noticed this much late at
// most.
const DWORD kTickMs = 100;

// The watchdog of the call in progress on this thread: WinINet calls the
// status callback on the thread of a synchronous call.
thread_local CStallWatchdog* t_pWatched = nullptr;
}

CWatchedCall::CWatchedCall(CStallWatchdog& watchdog) : m_watchdog(watchdog), m_pOuter(t_pWatched)
{
    t_pWatched = &watchdog;
    m_watchdog.Arm();
}

CWatchedCall::~CWatchedCall()
{
    m_watchdog.Disarm();
    t_pWatched = m_pOuter;
}

void CALLBACK CStallWatchdog::OnStatus(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD)
{
    if (t_pWatched) t_pWatched->Arm();
}

bool CStallWatchdog::Start(HINTERNET hRequest, DWORD dwTimeout)
{
    Stop();
    m_hRequest = hRequest;
    m_dwTimeout = dwTimeout;
    m_bFired = false;
    Disarm();
    if (!CreateTimerQueueTimer(&m_hTimer, nullptr, &CStallWatchdog::OnTick, this, kTickMs, kTickMs,
                               WT_EXECUTEDEFAULT)) {
        m_hTimer = nullptr;
        return false;
    }
    return true;
}

void CStallWatchdog::Stop()
{
    // Waits for a tick in progress, so that none comes after.
    if (m_hTimer) DeleteTimerQueueTimer(nullptr, m_hTimer, INVALID_HANDLE_VALUE);
    m_hTimer = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hRequest = nullptr;
}

bool CStallWatchdog::HasFired()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bFired;
}

void CALLBACK CStallWatchdog::OnTick(void* pContext, BOOLEAN)
{
    static_cast<CStallWatchdog*>(pContext)->Check();
}

void CStallWatchdog::Check()
{
    DWORD nDeadline = m_nDeadline.load(std::memory_order_relaxed);
    if (nDeadline == 0 || static_cast<LONG>(GetTickCount() - nDeadline) < 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bFired || !m_hRequest) return;
    m_bFired = true;
    InternetCloseHandle(m_hRequest);
}
