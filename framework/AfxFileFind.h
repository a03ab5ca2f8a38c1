// CFileFind: a directory search over FindFirstFileW / FindNextFileW.
// FindNextFile returns FALSE when the entry it has just fetched is the last
// one, so a loop "while (bMore) { bMore = FindNextFile(); use entry; }" also
// processes the last entry.
#pragma once
#include "AfxString.h"

class CFileFind {
public:
    CFileFind() = default;
    ~CFileFind() { Close(); }
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    BOOL FindFile(const wchar_t* pszName = nullptr);
    BOOL FindNextFile();
    void Close();

    CString GetFileName() const { return CString(m_found.cFileName); }
    CString GetFilePath() const { return m_strRoot + m_found.cFileName; }
    ULONGLONG GetLength() const { return (static_cast<ULONGLONG>(m_found.nFileSizeHigh) << 32) | m_found.nFileSizeLow; }
    BOOL IsDots() const;
    BOOL IsDirectory() const { return MatchesMask(FILE_ATTRIBUTE_DIRECTORY); }
    BOOL MatchesMask(DWORD dwMask) const { return (m_found.dwFileAttributes & dwMask) != 0; }

private:
    HANDLE m_hFind = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW m_found = {};  // the entry handed out by the last FindNextFile
    WIN32_FIND_DATAW m_next = {};   // read ahead, so the last entry can be told
    bool m_bHaveNext = false;
    CString m_strRoot;              // folder part of the pattern, with its backslash
};
