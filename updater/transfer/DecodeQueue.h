// CDecodeQueue: the decodes of forms that have arrived, run on threads of
// their own while the lanes go on fetching, so that on a fast line neither
// waits for the other. The queue is bounded: a lane that hands over a job
// while it is full waits for a free place (the forms waiting lie on disk;
// what a decode holds in memory comes from the run's budget, FormMemory.h).
// A job's failure is the job's own to report.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CDecodeQueue {
public:
    // nWorkers threads, started as jobs come; at most nMaxWaiting jobs
    // wait beside those being run.
    CDecodeQueue(int nWorkers, size_t nMaxWaiting);
    // Waits for every job handed over.
    ~CDecodeQueue();
    CDecodeQueue(const CDecodeQueue&) = delete;
    CDecodeQueue& operator=(const CDecodeQueue&) = delete;

    // Hands a job over, waiting while the queue is full; false, the job not
    // taken, when isStopped answers true first (asked every 50 ms) or no
    // thread could be started for it.
    bool Submit(std::function<void()> job, const std::function<bool()>& isStopped);
    // Waits until every job handed over has ended. While it waits, onWait
    // is called every 50 ms (to pass on a stop).
    void WaitUntilIdle(const std::function<void()>& onWait = {});

private:
    void WorkerLoop();

    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvChanged;
    std::deque<std::function<void()>> m_waiting;
    std::vector<std::thread> m_workers;
    int m_nMaxWorkers;
    size_t m_nMaxWaiting;
    int m_nIdle = 0;       // workers waiting for a job
    int m_nRunning = 0;    // jobs being run
    bool m_bQuit = false;
};
