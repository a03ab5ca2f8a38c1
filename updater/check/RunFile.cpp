#include "RunFile.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include <new>

CRunFile::CRunFile(const CString& strStagingFolder, const wchar_t* pszSuffix)
{
    static volatile LONG s_nFiles = 0;
    const CString strWork = strStagingFolder + L"\\update";
    m_strPath.Format(L"%s\\updatelist-%lu-%ld%s", strWork.GetString(), GetCurrentProcessId(),
                     InterlockedIncrement(&s_nFiles), pszSuffix);
    // Another run's start removes the work folder while it is empty: the
    // file is made at once, and the folders again if they went meanwhile.
    const int kTries = 5;
    for (int nTry = 0; nTry < kTries; ++nTry) {
        MakeRealFolder(strStagingFolder);
        MakeRealFolder(strWork);
        CHandle hFile(CreateFileW(m_strPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (hFile || GetLastError() != ERROR_PATH_NOT_FOUND) return;
    }
}

CRunFile::~CRunFile()
{
    if (!DeleteFileW(m_strPath) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
        LogFailure(L"check: removing " + m_strPath, L"DeleteFileW", GetLastError());
}

bool CRunFile::Read(unsigned long long nMaxBytes, std::string& bytes) const
{
    CHandle hFile(CreateFileW(m_strPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!hFile) {
        LogFailure(L"check: reading " + m_strPath, L"CreateFileW", GetLastError());
        return false;
    }
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(hFile.Get(), &size)) {
        LogFailure(L"check: reading " + m_strPath, L"GetFileSizeEx", GetLastError());
        return false;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > nMaxBytes) return false;
    try {
        bytes.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
        LogLine(L"check: the list does not fit the memory left");
        return false;
    }
    DWORD dwRead = 0;
    if (!bytes.empty() && (!ReadFile(hFile.Get(), &bytes[0], static_cast<DWORD>(bytes.size()), &dwRead, nullptr) ||
                           dwRead != bytes.size())) {
        LogFailure(L"check: reading " + m_strPath, L"ReadFile", GetLastError());
        return false;
    }
    return true;
}
