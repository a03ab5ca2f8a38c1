/*
 * Starts worker threads through the C runtime and ties each one to a CWinThread object.
 * AfxBeginThread creates the object, starts it suspended, sets its priority and then resumes it
 * unless the caller asked for suspension. ThreadEntry runs the given function on the new thread
 * and afterwards deletes the object if m_bAutoDelete is set. The object's lifetime can therefore
 * end on the worker, at any moment once it runs.
 */
#include "AfxThread.h"
#include <process.h>

CWinThread::CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
    : m_pfnThreadProc(pfnThreadProc), m_pThreadParams(pParam)
{
}

CWinThread::~CWinThread()
{
    if (m_hThread) CloseHandle(m_hThread);
}

BOOL CWinThread::CreateThread(DWORD dwCreateFlags, UINT nStackSize, LPSECURITY_ATTRIBUTES lpSecurityAttrs)
{
    // Always created suspended, so that m_hThread is set before the thread
    // can run (and delete this object).
    unsigned nThreadID = 0;
    uintptr_t h = _beginthreadex(lpSecurityAttrs, nStackSize, &CWinThread::ThreadEntry, this,
                                 CREATE_SUSPENDED, &nThreadID);
    if (h == 0) return FALSE;
    m_hThread = reinterpret_cast<HANDLE>(h);
    m_nThreadID = nThreadID;
    if (!(dwCreateFlags & CREATE_SUSPENDED)) ::ResumeThread(m_hThread);
    return TRUE;
}

DWORD CWinThread::ResumeThread()
{
    return ::ResumeThread(m_hThread);
}

BOOL CWinThread::SetThreadPriority(int nPriority)
{
    return ::SetThreadPriority(m_hThread, nPriority);
}

CHandle CWinThread::DuplicateThreadHandle() const
{
    HANDLE hDup = nullptr;
    // The duplicate has its own lifetime, so the destructor closing m_hThread does not affect it.
    if (!m_hThread || !DuplicateHandle(GetCurrentProcess(), m_hThread, GetCurrentProcess(), &hDup, 0, FALSE,
                                       DUPLICATE_SAME_ACCESS)) {
        return CHandle();
    }
    return CHandle(hDup);
}

unsigned __stdcall CWinThread::ThreadEntry(void* pThis)
{
    CWinThread* pThread = static_cast<CWinThread*>(pThis);
    UINT nResult = pThread->m_pfnThreadProc(pThread->m_pThreadParams);
    // The flag is read only after the function returns, so it must be settled before then. The
    // result is kept in a local because pThread may be gone.
    if (pThread->m_bAutoDelete) delete pThread;
    return nResult;
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority, UINT nStackSize,
                           DWORD dwCreateFlags, LPSECURITY_ATTRIBUTES lpSecurityAttrs)
{
    CWinThread* pThread = new CWinThread(pfnThreadProc, pParam);
    if (!pThread->CreateThread(dwCreateFlags | CREATE_SUSPENDED, nStackSize, lpSecurityAttrs)) {
        // The thread never came into being, so ThreadEntry will not delete the object.
        delete pThread;
        return nullptr;
    }
    pThread->SetThreadPriority(nPriority);
    // Once resumed, the thread may finish and delete pThread. A caller that uses the object
    // afterwards passes CREATE_SUSPENDED or clears m_bAutoDelete before resuming it.
    if (!(dwCreateFlags & CREATE_SUSPENDED)) pThread->ResumeThread();
    return pThread;
}
