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
    // Only the kind's first letter: the names every release so far has used,
    // which an updater of another release in the same folder must meet.
    wchar_t szName[96];
    swprintf(szName, 96, L"Global\\QuilloraUpdater%lc-%016llx", pszKind && *pszKind ? pszKind[0] : L'?', nHash);
    return CString(szName);
}
