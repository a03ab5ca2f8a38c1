/*
 * Wraps a synchronous Win32 file handle, translating the framework's open flags into CreateFileW
 * arguments. Open must succeed before the other operations are used; it reports failure by its
 * result, while reading, writing, seeking and asking the length throw CFileException. The handle
 * lives in m_hFile, and INVALID_HANDLE_VALUE there means closed, which makes Close harmless to
 * repeat.
 */
#include "AfxFile.h"

CFile::~CFile()
{
    Close();
}

BOOL CFile::Open(const wchar_t* pszFileName, UINT nOpenFlags, CFileException* pError)
{
    // An object can be reused: the file it held is closed first, even if the new open then fails.
    Close();
    DWORD dwAccess = GENERIC_READ;
    switch (nOpenFlags & 3) {
    case modeWrite: dwAccess = GENERIC_WRITE; break;
    case modeReadWrite: dwAccess = GENERIC_READ | GENERIC_WRITE; break;
    default: break;
    }
    DWORD dwShare = 0;
    switch (nOpenFlags & 0x70) {
    case shareDenyWrite: dwShare = FILE_SHARE_READ; break;
    case shareDenyRead: dwShare = FILE_SHARE_WRITE; break;
    case shareDenyNone: dwShare = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    // Compat mode is share value 0: readers admit other readers, writers admit nobody. For example
    // modeCreate | modeWrite (0x1001) gives GENERIC_WRITE, share 0 and CREATE_ALWAYS.
    case shareCompat: dwShare = (nOpenFlags & 3) == modeRead ? FILE_SHARE_READ : 0; break;
    default: break; // shareExclusive
    }
    DWORD dwCreate = OPEN_EXISTING;
    // modeNoTruncate has an effect only together with modeCreate: an existing file then keeps its
    // content instead of being emptied.
    if (nOpenFlags & modeCreate) dwCreate = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

    SECURITY_ATTRIBUTES sa = { sizeof(sa), nullptr, (nOpenFlags & modeNoInherit) ? FALSE : TRUE };
    m_hFile = CreateFileW(pszFileName, dwAccess, dwShare, &sa, dwCreate, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        if (pError) pError->m_dwError = GetLastError();
        return FALSE;
    }
    return TRUE;
}

UINT CFile::Read(void* pBuffer, UINT nCount)
{
    DWORD dwRead = 0;
    if (!ReadFile(m_hFile, pBuffer, nCount, &dwRead, nullptr)) throw CFileException(GetLastError());
    return dwRead;
}

void CFile::Write(const void* pBuffer, UINT nCount)
{
    const BYTE* p = static_cast<const BYTE*>(pBuffer);
    while (nCount > 0) {
        DWORD dwWritten = 0;
        if (!WriteFile(m_hFile, p, nCount, &dwWritten, nullptr)) throw CFileException(GetLastError());
        // A successful call that wrote nothing would otherwise repeat this loop forever.
        if (dwWritten == 0) throw CFileException(ERROR_DISK_FULL);
        p += dwWritten;
        nCount -= dwWritten;
    }
}

ULONGLONG CFile::GetLength() const
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(m_hFile, &size)) throw CFileException(GetLastError());
    return static_cast<ULONGLONG>(size.QuadPart);
}

ULONGLONG CFile::Seek(LONGLONG lOff, UINT nFrom)
{
    LARGE_INTEGER dist, pos;
    dist.QuadPart = lOff;
    if (!SetFilePointerEx(m_hFile, dist, &pos, nFrom)) throw CFileException(GetLastError());
    return static_cast<ULONGLONG>(pos.QuadPart);
}

void CFile::Close()
{
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}
