/*
 * The caller's thread copies bytes into the filling buffer, which it alone touches. HandOff moves
 * a full one into m_queue under m_mutex and takes an empty one in exchange; HelperLoop takes the
 * queued ones out in order and passes them to WriteOut. m_cvWork wakes the helper, m_cvIdle wakes
 * the caller when a buffer is done. A write that fails in the helper is kept in m_dwError and
 * thrown on the caller's thread by ThrowIfFailed.
 */
#include "BufferedFileWriter.h"
#include "DiskReserve.h"
#include "FileDigests.h"
#include <cstring>

CBufferedFileWriter::CBufferedFileWriter(CFile& file, UINT nCapacity, CFileDigests* pDigest, CDiskReserve* pReserve)
    : m_file(file), m_pBuffer(new BYTE[nCapacity]), m_nCapacity(nCapacity), m_pDigest(pDigest), m_pReserve(pReserve)
{
}

CBufferedFileWriter::~CBufferedFileWriter()
{
    // The helper leaves its loop only with an empty queue, so the join waits for buffers already
    // queued; bytes in the filling buffer are dropped.
    if (!m_helper.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_cvWork.notify_one();
    m_helper.join();
}

void CBufferedFileWriter::Write(const void* pData, UINT nCount)
{
    const BYTE* p = static_cast<const BYTE*>(pData);
    // With a capacity of 524288 and 524000 bytes filled, a write of 1024 copies 288, hands the
    // buffer off and copies the other 736 into the next.
    while (nCount > 0) {
        UINT nFree = m_nCapacity - m_nFilled;
        UINT nCopy = nCount < nFree ? nCount : nFree;
        std::memcpy(m_pBuffer.get() + m_nFilled, p, nCopy);
        m_nFilled += nCopy;
        p += nCopy;
        nCount -= nCopy;
        if (m_nFilled == m_nCapacity) HandOff();
    }
}

BYTE* CBufferedFileWriter::Room(UINT& nRoom)
{
    nRoom = m_nCapacity - m_nFilled;
    return m_pBuffer.get() + m_nFilled;
}

void CBufferedFileWriter::Commit(UINT nCount)
{
    const UINT nRoom = m_nCapacity - m_nFilled;
    m_nFilled += nCount < nRoom ? nCount : nRoom;
    if (m_nFilled == m_nCapacity) HandOff();
}

void CBufferedFileWriter::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The rest follows the queued buffers in the file, so they must be out first. Only this thread
    // queues more, so the helper stays idle after the unlock.
    WaitUntilIdle(lock);
    lock.unlock();
    if (m_nFilled == 0) return;
    // Emptied first: after a failed write nothing is written twice. The rest
    // is written here: waiting for the helper would cost as much.
    UINT nCount = m_nFilled;
    m_nFilled = 0;
    WriteOut(m_pBuffer.get(), nCount);
}

void CBufferedFileWriter::HandOff()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvIdle.wait(lock, [this] { return m_bFailed || m_queue.size() < kMaxQueued; });
    ThrowIfFailed();
    // Obtained before the full buffer is moved away, so a failed allocation leaves m_pBuffer in
    // place. Spares come first: at most four buffers exist, two queued, one being written and one
    // filling.
    Buffer pNext;
    if (!m_spares.empty()) {
        pNext = std::move(m_spares.back());
        m_spares.pop_back();
    } else {
        pNext.reset(new BYTE[m_nCapacity]);
    }
    m_queue.push_back({ std::move(m_pBuffer), m_nFilled });
    m_pBuffer = std::move(pNext);
    m_nFilled = 0;
    // Started with the first full buffer, so a file smaller than one needs no thread.
    if (!m_helper.joinable()) m_helper = std::thread(&CBufferedFileWriter::HelperLoop, this);
    lock.unlock();
    m_cvWork.notify_one();
}

void CBufferedFileWriter::WaitUntilIdle(std::unique_lock<std::mutex>& lock)
{
    // The helper takes a buffer out of the queue before writing it, so an empty queue alone does
    // not mean idle.
    m_cvIdle.wait(lock, [this] { return m_queue.empty() && !m_bWriting; });
    ThrowIfFailed();
}

void CBufferedFileWriter::ThrowIfFailed()
{
    if (!m_bFailed) return;
    m_bFailed = false;
    throw CFileException(m_dwError);
}

namespace {
// Waits for the digests of a block begun, however its write returned.
class CDigestedBlock {
public:
    explicit CDigestedBlock(CFileDigests& digests) : m_digests(digests) {}
    ~CDigestedBlock() { m_digests.FinishUpdate(); }
    CDigestedBlock(const CDigestedBlock&) = delete;
    CDigestedBlock& operator=(const CDigestedBlock&) = delete;

private:
    CFileDigests& m_digests;
};
}

void CBufferedFileWriter::WriteOut(const BYTE* pData, UINT nCount)
{
    if (m_pReserve && !m_pReserve->Claim(nCount)) throw CFileException(ERROR_DISK_FULL);
    // Made only after a granted claim, so a refused one is never settled.
    CClaimedWrite claim(m_pReserve, nCount);
    if (!m_pDigest) {
        m_file.Write(pData, nCount);
        return;
    }
    // The digests go over the bytes beside their write; the buffer is free
    // again only once both are done, whatever the write did.
    m_pDigest->BeginUpdate(pData, nCount);
    CDigestedBlock digested(*m_pDigest);
    m_file.Write(pData, nCount);
}

void CBufferedFileWriter::HelperLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cvWork.wait(lock, [this] { return m_bQuit || !m_queue.empty(); });
        if (m_queue.empty()) return;
        FullBuffer full = std::move(m_queue.front());
        m_queue.pop_front();
        // After a failed write the later buffers are dropped: the file
        // holds no bytes beyond a gap.
        const bool bSkip = m_bFailed;
        m_bWriting = true;
        // Unlocked during the write, so that the caller can queue further buffers meanwhile.
        lock.unlock();
        DWORD dwError = 0;
        bool bFailed = false;
        if (!bSkip) {
            try {
                WriteOut(full.pData.get(), full.nCount);
            } catch (const CFileException& e) {
                bFailed = true;
                dwError = e.m_dwError;
            }
        }
        lock.lock();
        if (bFailed) {
            m_bFailed = true;
            m_dwError = dwError;
        }
        m_spares.push_back(std::move(full.pData));
        m_bWriting = false;
        m_cvIdle.notify_all();
    }
}
