#include "BufferedFileWriter.h"
#include "Sha1.h"
#include <cstring>

CBufferedFileWriter::CBufferedFileWriter(CFile& file, UINT nCapacity, CSha1* pDigest)
    : m_file(file), m_pBuffer(new BYTE[nCapacity]), m_nCapacity(nCapacity), m_pDigest(pDigest)
{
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
        if (m_nFilled == m_nCapacity) Flush();
    }
}

void CBufferedFileWriter::Flush()
{
    if (m_nFilled == 0) return;
    // Emptied first: after a failed write nothing is written twice.
    UINT nCount = m_nFilled;
    m_nFilled = 0;
    if (m_pDigest) m_pDigest->Update(m_pBuffer.get(), nCount);
    m_file.Write(m_pBuffer.get(), nCount);
}
