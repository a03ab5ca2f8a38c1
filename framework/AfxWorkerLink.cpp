#include "AfxWorkerLink.h"

CWorkerLink::CWorkerLink()
    : m_hCheckedIn(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

void CWorkerLink::CheckIn()
{
    SetEvent(m_hCheckedIn);
}

bool CWorkerLink::IsAttached()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_bAbandoned;
}

void CWorkerLink::SetTransferStopEvent(HANDLE hStopEvent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hTransferStop = hStopEvent;
    if (m_bAbandoned && hStopEvent) SetEvent(hStopEvent);
}

void CWorkerLink::Abandon(HANDLE hThread)
{
    if (hThread) {
        HANDLE waits[] = { m_hCheckedIn.Get(), hThread };
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAbandoned = true;
    if (m_hTransferStop) SetEvent(m_hTransferStop);
}

CHandle StartWorkerThread(AFX_THREADPROC pfnWorker, LPVOID pParam, CWinThread*& pThread)
{
    // Started suspended so that the handle can be taken before the thread
    // can end and delete its object.
    pThread = AfxBeginThread(pfnWorker, pParam, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!pThread) return CHandle();
    CHandle hThread = pThread->DuplicateThreadHandle();
    pThread->ResumeThread();
    return hThread;
}
