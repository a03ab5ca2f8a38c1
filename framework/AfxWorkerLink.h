// CWorkerLink: what a worker thread shares with the object that started it.
// The owner may go away while the worker still runs (the wizard closes, or
// the silent check stops waiting); after Abandon returns, the worker never
// touches the owner again and its transfer in progress is asked to stop.
// Everything the worker does to the owner runs inside IfAttached, under the
// link's lock, so it is either done before Abandon or not at all.
#pragma once
#include "AfxHandle.h"
#include "AfxThread.h"
#include <functional>
#include <memory>
#include <mutex>

class CWorkerLink {
public:
    CWorkerLink();
    CWorkerLink(const CWorkerLink&) = delete;
    CWorkerLink& operator=(const CWorkerLink&) = delete;

    // Worker: the first thing it does, while its owner is certainly alive.
    void CheckIn();

    // Worker: runs action() only while the owner is attached; false when not.
    template <class Action>
    bool IfAttached(Action action)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bAbandoned) return false;
        action();
        return true;
    }
    bool IsAttached();

    // Worker: the stop event of the transfer it is running (null when none).
    // Abandon signals it, so the transfer ends after its block in progress.
    void SetTransferStopEvent(HANDLE hStopEvent);

    // Owner: detaches for good. Waits only for the worker to check in (or for
    // its thread to end), never for its work.
    void Abandon(HANDLE hThread);

private:
    std::mutex m_mutex;
    bool m_bAbandoned = false;
    HANDLE m_hTransferStop = nullptr;
    CHandle m_hCheckedIn;
};

// Worker: names the stop event of a transfer for as long as it runs.
class CTransferStopScope {
public:
    CTransferStopScope(CWorkerLink& link, HANDLE hStopEvent) : m_link(link) { m_link.SetTransferStopEvent(hStopEvent); }
    ~CTransferStopScope() { m_link.SetTransferStopEvent(nullptr); }
    CTransferStopScope(const CTransferStopScope&) = delete;
    CTransferStopScope& operator=(const CTransferStopScope&) = delete;

private:
    CWorkerLink& m_link;
};

// Starts pfnWorker(pParam) on a self-deleting CWinThread and returns a handle
// of the thread that stays valid after the thread object is gone (null when
// the thread could not be started). pThread receives the thread object.
// The thread counts among the process's workers until it ends.
CHandle StartWorkerThread(AFX_THREADPROC pfnWorker, LPVOID pParam, CWinThread*& pThread);

// Waits up to dwMilliseconds for every worker started with
// StartWorkerThread to end; false when one still runs. The program entry
// asks this before the runtime destroys the process's static objects.
bool WaitForWorkerThreads(DWORD dwMilliseconds);

// Work with an overall deadline: work(link) runs on a worker started with
// StartWorkerThread, and the caller waits up to dwMilliseconds for it. When
// the time passes the link is abandoned (its transfer asked to stop) and the
// caller goes on; the late worker ends by itself, so work must own what it
// touches after that and reach the caller's data only inside IfAttached.
enum class WorkOutcome { Ended, Late, NotStarted };
WorkOutcome RunWorkWithin(DWORD dwMilliseconds, std::function<void(CWorkerLink&)> work);
