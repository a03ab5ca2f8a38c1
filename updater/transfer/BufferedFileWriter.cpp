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

void CBufferedFileWriter::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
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
    WaitUntilIdle(lock);
    if (!m_pSpare) m_pSpare.reset(new BYTE[m_nCapacity]);
    std::swap(m_pBuffer, m_pSpare);
    m_nHandedOff = m_nFilled;
    m_nFilled = 0;
    if (!m_helper.joinable()) m_helper = std::thread(&CBufferedFileWriter::HelperLoop, this);
    lock.unlock();
    m_cvWork.notify_one();
}

void CBufferedFileWriter::WaitUntilIdle(std::unique_lock<std::mutex>& lock)
{
    m_cvIdle.wait(lock, [this] { return m_nHandedOff == 0; });
    if (m_bFailed) {
        m_bFailed = false;
        throw CFileException(m_dwError);
    }
}

namespace {
// Settles a claim once its write has returned, however it returned.
class CClaimedWrite {
public:
    CClaimedWrite(CDiskReserve* pReserve, UINT nCount) : m_pReserve(pReserve), m_nCount(nCount) {}
    ~CClaimedWrite()
    {
        if (m_pReserve) m_pReserve->Settle(m_nCount);
    }
    CClaimedWrite(const CClaimedWrite&) = delete;
    CClaimedWrite& operator=(const CClaimedWrite&) = delete;

private:
    CDiskReserve* m_pReserve;
    UINT m_nCount;
};
}

void CBufferedFileWriter::WriteOut(const BYTE* pData, UINT nCount)
{
    if (m_pReserve && !m_pReserve->Claim(nCount)) throw CFileException(ERROR_DISK_FULL);
    CClaimedWrite claim(m_pReserve, nCount);
    if (m_pDigest) m_pDigest->Update(pData, nCount);
    m_file.Write(pData, nCount);
}

void CBufferedFileWriter::HelperLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cvWork.wait(lock, [this] { return m_bQuit || m_nHandedOff > 0; });
        if (m_nHandedOff == 0) return;
        const UINT nCount = m_nHandedOff;
        lock.unlock();
        DWORD dwError = 0;
        bool bFailed = false;
        try {
            WriteOut(m_pSpare.get(), nCount);
        } catch (const CFileException& e) {
            bFailed = true;
            dwError = e.m_dwError;
        }
        lock.lock();
        m_bFailed = bFailed;
        m_dwError = dwError;
        m_nHandedOff = 0;
        m_cvIdle.notify_all();
    }
}
