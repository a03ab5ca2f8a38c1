#include "AfxModulePath.h"
#include <vector>

CString AfxGetModuleFilePath(HMODULE hModule)
{
    // The buffer grows until the path fits: the call truncates silently
    // (returning the buffer's size) when it is too small.
    const DWORD kLongestPath = 32768;
    for (DWORD nSize = MAX_PATH; nSize <= kLongestPath; nSize *= 2) {
        std::vector<wchar_t> buffer(nSize);
        const DWORD nLength = GetModuleFileNameW(hModule, buffer.data(), nSize);
        if (nLength == 0) return CString();
        if (nLength < nSize) return CString(buffer.data(), static_cast<int>(nLength));
    }
    return CString();
}

CString AfxGetModuleBaseName(HMODULE hModule)
{
    const CString strPath = AfxGetModuleFilePath(hModule);
    const CString strBase = strPath.Mid(strPath.ReverseFind(L'\\') + 1);
    const int nDot = strBase.ReverseFind(L'.');
    return nDot > 0 ? strBase.Left(nDot) : strBase;
}
