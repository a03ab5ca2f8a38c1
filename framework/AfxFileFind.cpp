/*
 * Runs a directory search one entry ahead. FindFile reads the first match into m_next, and
 * FindNextFile moves it to m_found before fetching another. The accessors read m_found, so call
 * FindNextFile before using them.
 */
#include "AfxFileFind.h"

BOOL CFileFind::FindFile(const wchar_t* pszName)
{
    Close();
    CString strPattern = pszName ? pszName : L"*.*";
    int nSlash = strPattern.ReverseFind(L'\\');
    // L"C:\\Logs\\*.txt" gives the root C:\Logs\; a pattern without a backslash gives an empty
    // root.
    m_strRoot = nSlash >= 0 ? strPattern.Left(nSlash + 1) : CString();
    m_hFind = FindFirstFileW(strPattern, &m_next);
    m_bHaveNext = m_hFind != INVALID_HANDLE_VALUE;
    return m_bHaveNext ? TRUE : FALSE;
}

BOOL CFileFind::FindNextFile()
{
    if (!m_bHaveNext) return FALSE;
    m_found = m_next;
    m_bHaveNext = ::FindNextFileW(m_hFind, &m_next) != FALSE;
    return m_bHaveNext ? TRUE : FALSE;
}

BOOL CFileFind::IsDots() const
{
    const wchar_t* n = m_found.cFileName;
    return (n[0] == L'.' && (n[1] == 0 || (n[1] == L'.' && n[2] == 0))) ? TRUE : FALSE;
}

void CFileFind::Close()
{
    if (m_hFind != INVALID_HANDLE_VALUE) {
        FindClose(m_hFind);
        m_hFind = INVALID_HANDLE_VALUE;
    }
    m_bHaveNext = false;
}
