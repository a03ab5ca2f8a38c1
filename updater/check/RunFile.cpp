#include "RunFile.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "FileBytes.h"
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
        // Never through a link left where either folder belongs: no file
        // then. Another run's clean-up may only have removed them meanwhile.
        MakeRealFolder(strStagingFolder);
        if (!IsLinkPath(strStagingFolder)) MakeRealFolder(strWork);
        if (IsLinkPath(strStagingFolder) || IsLinkPath(strWork)) {
            LogLine(L"check: the staging folder is not a real folder; the list is not fetched");
            m_strPath.Empty();
            return;
        }
        CHandle hFile(CreateFileW(m_strPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (hFile || GetLastError() != ERROR_PATH_NOT_FOUND) return;
    }
}

CRunFile::~CRunFile()
{
    if (m_strPath.IsEmpty()) return;
    if (!DeleteFileW(m_strPath) && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND)
        LogFailure(L"check: removing " + m_strPath, L"DeleteFileW", GetLastError());
}

bool CRunFile::Read(unsigned long long nMaxBytes, std::string& bytes) const
{
    FileReadFailure failure;
    if (ReadWholeFile(m_strPath, nMaxBytes, bytes, &failure)) return true;
    if (failure.dwError == ERROR_NOT_ENOUGH_MEMORY) LogLine(L"check: the list does not fit the memory left");
    else if (failure.dwError != ERROR_FILE_TOO_LARGE) LogFailure(L"check: reading " + m_strPath, failure.pszCall, failure.dwError);
    return false;
}
