/*
 * Passes blocks one at a time to a thread that the first Post starts. Post stores the block under
 * the mutex and sets m_bBusy; Loop runs m_update with the mutex released, then clears the flag,
 * which is what Wait waits for.
 */
#include "DigestWorker.h"
#include <system_error>

CDigestWorker::~CDigestWorker()
{
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_cvPosted.notify_one();
    m_thread.join();
}

bool CDigestWorker::Post(const void* pData, size_t nLength)
{
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(&CDigestWorker::Loop, this);
        } catch (const std::system_error&) {
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pData = pData;
        m_nLength = nLength;
        m_bBusy = true;
    }
    m_cvPosted.notify_one();
    return true;
}

void CDigestWorker::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvDone.wait(lock, [this] { return !m_bBusy; });
}

void CDigestWorker::Loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cvPosted.wait(lock, [this] { return m_bQuit || m_bBusy; });
        // m_bQuit alone does not end the loop: a block posted before the destructor ran is still
        // digested first.
        if (!m_bBusy) return;
        const void* pData = m_pData;
        const size_t nLength = m_nLength;
        lock.unlock();
        m_update(pData, nLength);
        lock.lock();
        m_bBusy = false;
        m_cvDone.notify_all();
    }
}
