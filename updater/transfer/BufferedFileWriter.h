// CBufferedFileWriter: gathers small writes to an open file into one buffer
// and hands it to the file when full or on Flush. A write to the system costs
// far more than copying a 1024-byte block, so the download loop writes through
// this. A digest, when given, sees every byte as it goes to the file, so a
// file's fingerprint needs no second read.
// Full buffers are written and hashed by a helper thread, in order, while
// the next one fills, so that the network, the disk and the digest work side by side (the
// digest alone takes longer than the transfer on a processor without SHA
// instructions); the SHA-1 and the SHA-256 of a full buffer run on threads
// of their own beside its write (CFileDigests::BeginUpdate). Errors surface from a later Write or from Flush as the
// CFileException of CFile::Write; a disk reserve, when given, is claimed
// before each write and refuses as a full disk does (ERROR_DISK_FULL).
// Flush returns once everything gathered is in the file and the digest. The
// destructor writes nothing more.
#pragma once
#include "AfxFile.h"
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CDiskReserve;
class CFileDigests;

class CBufferedFileWriter {
public:
    static const UINT kDefaultCapacity = 512 * 1024;
    // Full buffers waiting for the helper at most, beside the one it writes
    // and the one filling: the disk's and the digests' pauses do not stop
    // the network.
    static const size_t kMaxQueued = 2;

    explicit CBufferedFileWriter(CFile& file, UINT nCapacity = kDefaultCapacity, CFileDigests* pDigest = nullptr,
                                 CDiskReserve* pReserve = nullptr);
    ~CBufferedFileWriter();
    CBufferedFileWriter(const CBufferedFileWriter&) = delete;
    CBufferedFileWriter& operator=(const CBufferedFileWriter&) = delete;

    void Write(const void* pData, UINT nCount);
    // The free room of the buffer being filled, at least one byte, for a
    // caller that reads into it in place; Commit(n) then takes its first n
    // bytes as written. Bytes put there but not committed are never written.
    BYTE* Room(UINT& nRoom);
    void Commit(UINT nCount);
    // Writes everything gathered so far to the file.
    void Flush();

private:
    typedef std::unique_ptr<BYTE[]> Buffer;
    struct FullBuffer {
        Buffer pData;
        UINT nCount;
    };

    void HandOff();
    void WaitUntilIdle(std::unique_lock<std::mutex>& lock);
    void ThrowIfFailed();
    void WriteOut(const BYTE* pData, UINT nCount);
    void HelperLoop();

    CFile& m_file;
    Buffer m_pBuffer;   // filling
    UINT m_nCapacity;
    UINT m_nFilled = 0;
    CFileDigests* m_pDigest;
    CDiskReserve* m_pReserve;

    std::mutex m_mutex;
    std::condition_variable m_cvWork;
    std::condition_variable m_cvIdle;
    std::thread m_helper;
    std::deque<FullBuffer> m_queue;   // full, in file order
    std::vector<Buffer> m_spares;     // written, free again
    bool m_bWriting = false;          // the helper has one buffer out of the queue
    DWORD m_dwError = 0;              // of the helper's failed write
    bool m_bFailed = false;           // nothing queued is written after it
    bool m_bQuit = false;
};
