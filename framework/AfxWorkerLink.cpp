#include "AfxWorkerLink.h"

namespace {
// The workers of the process. Plain data with a static initialiser, so that
// it is usable at any time and nothing destroys it at exit.
SRWLOCK g_workersLock = SRWLOCK_INIT;
HANDLE g_hWorkers[MAXIMUM_WAIT_OBJECTS] = {};
DWORD g_nWorkers = 0;

// Keeps a handle of the thread; ended workers make room.
void RegisterWorker(HANDLE hThread)
{
    HANDLE hKept = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), hThread, GetCurrentProcess(), &hKept, SYNCHRONIZE, FALSE, 0)) return;
    AcquireSRWLockExclusive(&g_workersLock);
    DWORD nKept = 0;
    for (DWORD i = 0; i < g_nWorkers; ++i) {
        if (WaitForSingleObject(g_hWorkers[i], 0) == WAIT_OBJECT_0) CloseHandle(g_hWorkers[i]);
        else g_hWorkers[nKept++] = g_hWorkers[i];
    }
    g_nWorkers = nKept;
    if (g_nWorkers < MAXIMUM_WAIT_OBJECTS) g_hWorkers[g_nWorkers++] = hKept;
    else CloseHandle(hKept);
    ReleaseSRWLockExclusive(&g_workersLock);
}

// What a bounded worker shares with its caller, which may stop waiting for it.
struct BoundedWork {
    std::shared_ptr<CWorkerLink> pLink = std::make_shared<CWorkerLink>();
    std::function<void(CWorkerLink&)> work;
};

UINT BoundedWorkProc(LPVOID pParam)
{
    std::unique_ptr<std::shared_ptr<BoundedWork>> pHandedOver(static_cast<std::shared_ptr<BoundedWork>*>(pParam));
    std::shared_ptr<BoundedWork> pWork = *pHandedOver;
    pWork->pLink->CheckIn();
    pWork->work(*pWork->pLink);
    return 0;
}
}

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
    if (hThread) RegisterWorker(hThread.Get());
    pThread->ResumeThread();
    return hThread;
}

bool WaitForWorkerThreads(DWORD dwMilliseconds)
{
    AcquireSRWLockShared(&g_workersLock);
    DWORD dwWait = g_nWorkers == 0 ? WAIT_OBJECT_0 : WaitForMultipleObjects(g_nWorkers, g_hWorkers, TRUE, dwMilliseconds);
    ReleaseSRWLockShared(&g_workersLock);
    return dwWait < WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS;
}

WorkOutcome RunWorkWithin(DWORD dwMilliseconds, std::function<void(CWorkerLink&)> work)
{
    auto pWork = std::make_shared<BoundedWork>();
    pWork->work = std::move(work);
    auto pHandedOver = std::make_unique<std::shared_ptr<BoundedWork>>(pWork);
    CWinThread* pThread = nullptr;
    CHandle hWorker = StartWorkerThread(BoundedWorkProc, pHandedOver.get(), pThread);
    if (!pThread) return WorkOutcome::NotStarted;
    pHandedOver.release();   // the worker's now
    const bool bEnded = hWorker && WaitForSingleObject(hWorker.Get(), dwMilliseconds) == WAIT_OBJECT_0;
    pWork->pLink->Abandon(hWorker.Get());
    return bEnded ? WorkOutcome::Ended : WorkOutcome::Late;
}
