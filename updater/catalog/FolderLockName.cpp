#include "FolderLockName.h"
#include <cstdio>

CString FolderLockName(const wchar_t* pszKind, const CString& strInstallFolder)
{
    CString strKey = strInstallFolder;
    if (!strKey.IsEmpty()) CharUpperBuffW(strKey.GetBuffer(strKey.GetLength()), static_cast<DWORD>(strKey.GetLength()));
    strKey.ReleaseBuffer(strInstallFolder.GetLength());
    unsigned long long nHash = 14695981039346656037ULL;
    for (int i = 0; i < strKey.GetLength(); ++i) {
        nHash ^= static_cast<unsigned short>(strKey[i]);
        nHash *= 1099511628211ULL;
    }
    wchar_t szName[96];
    swprintf(szName, 96, L"Global\\QuilloraUpdater%s-%016llx", pszKind, nHash);
    return CString(szName);
}
