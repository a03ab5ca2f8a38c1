/*
 * Jobs pass from Submit through m_waiting to the WorkerLoop threads, which run them outside the
 * lock. m_mutex guards the waiting jobs and the counters; m_cvWork wakes idle workers, and
 * m_cvChanged tells Submit and WaitUntilIdle that a job was taken or has ended.
 */
#include "DecodeQueue.h"
#include "DiagnosticLog.h"
#include <chrono>
#include <exception>
#include <system_error>
#include <windows.h>

namespace {
const std::chrono::milliseconds kPoll(50);
}

CDecodeQueue::CDecodeQueue(int nWorkers, size_t nMaxWaiting)
    : m_nMaxWorkers(nWorkers < 1 ? 1 : nWorkers), m_nMaxWaiting(nMaxWaiting < 1 ? 1 : nMaxWaiting)
{
}

CDecodeQueue::~CDecodeQueue()
{
    WaitUntilIdle();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_cvWork.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

bool CDecodeQueue::Submit(std::function<void()> job, const std::function<bool()>& isStopped)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_waiting.size() >= m_nMaxWaiting) {
        if (isStopped && isStopped()) return false;
        m_cvChanged.wait_for(lock, kPoll);
    }
    if (isStopped && isStopped()) return false;
    // A thread more while every one is busy, up to the count.
    if (m_nIdle <= static_cast<int>(m_waiting.size()) && static_cast<int>(m_workers.size()) < m_nMaxWorkers) {
        try {
            m_workers.emplace_back(&CDecodeQueue::WorkerLoop, this);
        } catch (const std::system_error&) {
            LogFailure(L"download: starting a decoding thread", L"CreateThread", GetLastError());
            // With at least one worker running, the job is still queued and just waits longer.
            if (m_workers.empty()) return false;
        }
    }
    m_waiting.push_back(std::move(job));
    lock.unlock();
    m_cvWork.notify_one();
    return true;
}

void CDecodeQueue::WaitUntilIdle(const std::function<void()>& onWait)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_waiting.empty() || m_nRunning > 0) {
        if (onWait) {
            lock.unlock();
            onWait();
            lock.lock();
        }
        m_cvChanged.wait_for(lock, kPoll);
    }
}

void CDecodeQueue::WorkerLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_nIdle;
        m_cvWork.wait(lock, [this] { return m_bQuit || !m_waiting.empty(); });
        --m_nIdle;
        // Reached only on quitting, once no job is left waiting.
        if (m_waiting.empty()) return;
        std::function<void()> job = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Counted under the same lock as the removal, so WaitUntilIdle never misses a job between
        // the two.
        ++m_nRunning;
        m_cvChanged.notify_all();
        lock.unlock();
        // A job reports its own failures; an exception must not end the
        // process from this thread.
        try {
            job();
        } catch (const std::exception& e) {
            LogLine(L"download: a decode ended with an exception: " + ExceptionTextForLog(e.what()));
        } catch (...) {
            LogLine(L"download: a decode ended with an exception: " + ExceptionTextForLog(nullptr));
        }
        // Frees what the job captured before it stops counting as running, and outside the lock.
        job = nullptr;
        lock.lock();
        --m_nRunning;
        m_cvChanged.notify_all();
    }
}
