// CBufferedFileWriter: gathers small writes to an open file into one buffer
// and hands it to the file when full or on Flush. A write to the system costs
// far more than copying a 1024-byte block, so the download loop writes through
// this. A digest, when given, sees every byte as it goes to the file, so a
// file's fingerprint needs no second read.
// A full buffer is written and hashed by a helper thread while the next one
// fills, so that the network, the disk and the digest work side by side (the
// digest alone takes longer than the transfer on a processor without SHA
// instructions). Errors surface from a later Write or from Flush as the
// CFileException of CFile::Write; a disk reserve, when given, is claimed
// before each write and refuses as a full disk does (ERROR_DISK_FULL).
// Flush returns once everything gathered is in the file and the digest. The
// destructor writes nothing more.
#pragma once
#include "AfxFile.h"
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class CDiskReserve;
class CFileDigests;

class CBufferedFileWriter {
public:
    static const UINT kDefaultCapacity = 512 * 1024;

    explicit CBufferedFileWriter(CFile& file, UINT nCapacity = kDefaultCapacity, CFileDigests* pDigest = nullptr,
                                 CDiskReserve* pReserve = nullptr);
    ~CBufferedFileWriter();
    CBufferedFileWriter(const CBufferedFileWriter&) = delete;
    CBufferedFileWriter& operator=(const CBufferedFileWriter&) = delete;

    void Write(const void* pData, UINT nCount);
    // Writes everything gathered so far to the file.
    void Flush();

private:
    void HandOff();
    void WaitUntilIdle(std::unique_lock<std::mutex>& lock);
    void WriteOut(const BYTE* pData, UINT nCount);
    void HelperLoop();

    CFile& m_file;
    std::unique_ptr<BYTE[]> m_pBuffer;   // filling
    std::unique_ptr<BYTE[]> m_pSpare;    // with the helper, or free
    UINT m_nCapacity;
    UINT m_nFilled = 0;
    CFileDigests* m_pDigest;
    CDiskReserve* m_pReserve;

    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvIdle;
    std::thread m_helper;
    UINT m_nHandedOff = 0;   // bytes of m_pSpare still to write; 0 when idle
    DWORD m_dwError = 0;     // of the helper's last failed write
    bool m_bFailed = false;
    bool m_bQuit = false;
};
