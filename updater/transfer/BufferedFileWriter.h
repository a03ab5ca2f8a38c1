// CBufferedFileWriter: gathers small writes to an open file into one buffer
// and hands it to the file when full or on Flush. A write to the system costs
// far more than copying a 1024-byte block, so the download loop writes through
// this. Errors surface from Write (when the buffer fills) or Flush as the
// CFileException of CFile::Write; the destructor writes nothing. A digest,
// when given, sees every byte as it goes to the file, so a file's fingerprint
// needs no second read.
#pragma once
#include "AfxFile.h"
#include <memory>

class CSha1;

class CBufferedFileWriter {
public:
    static const UINT kDefaultCapacity = 512 * 1024;

    explicit CBufferedFileWriter(CFile& file, UINT nCapacity = kDefaultCapacity, CSha1* pDigest = nullptr);
    CBufferedFileWriter(const CBufferedFileWriter&) = delete;
    CBufferedFileWriter& operator=(const CBufferedFileWriter&) = delete;

    void Write(const void* pData, UINT nCount);
    // Writes everything gathered so far to the file.
    void Flush();

private:
    CFile& m_file;
    std::unique_ptr<BYTE[]> m_pBuffer;
    UINT m_nCapacity;
    UINT m_nFilled = 0;
    CSha1* m_pDigest;
};
