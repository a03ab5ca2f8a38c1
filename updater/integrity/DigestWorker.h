// CDigestWorker: one thread that runs one digest's update over a block
// while the caller does other work with the same block, so that the SHA-1,
// the SHA-256 and the block's write go side by side instead of one after
// another. One block at a time: Post, then Wait before the next Post.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

class CDigestWorker {
public:
    typedef std::function<void(const void* pData, size_t nLength)> UpdateProc;

    explicit CDigestWorker(UpdateProc update) : m_update(std::move(update)) {}
    ~CDigestWorker();
    CDigestWorker(const CDigestWorker&) = delete;
    CDigestWorker& operator=(const CDigestWorker&) = delete;

    // Starts the update over the bytes, which stay valid and unchanged
    // until Wait returns. False when no thread could be started: the caller
    // then updates itself.
    bool Post(const void* pData, size_t nLength);
    // Returns once the posted update is done (at once when none is).
    void Wait();

private:
    void Loop();

    UpdateProc m_update;
    std::mutex m_mutex;
    std::condition_variable m_cvPosted;
    std::condition_variable m_cvDone;
    std::thread m_thread;
    const void* m_pData = nullptr;
    size_t m_nLength = 0;
    bool m_bBusy = false;
    bool m_bQuit = false;
};
