#include "ItemPath.h"
#include <cwchar>

namespace {
bool IsForbiddenChar(wchar_t ch)
{
    return ch < 0x20 || ch == 0x7F || wcschr(L"<>:\"/|?*", ch) != nullptr;
}

wchar_t UpperAscii(wchar_t ch)
{
    return (ch >= L'a' && ch <= L'z') ? wchar_t(ch - L'a' + L'A') : ch;
}

// Windows maps these names to devices whatever extension follows them;
// trailing blanks before the extension do not help either.
bool IsDeviceName(const wchar_t* pName, int nLength)
{
    int nBase = 0;
    while (nBase < nLength && pName[nBase] != L'.') ++nBase;
    while (nBase > 0 && pName[nBase - 1] == L' ') --nBase;
    wchar_t szBase[5] = {};
    if (nBase < 3 || nBase > 4) return false;
    for (int i = 0; i < nBase; ++i) szBase[i] = UpperAscii(pName[i]);
    static const wchar_t* const kNames[] = { L"CON", L"PRN", L"AUX", L"NUL" };
    if (nBase == 3) {
        for (const wchar_t* pszName : kNames) {
            if (wcscmp(szBase, pszName) == 0) return true;
        }
        return false;
    }
    const bool bPort = wcsncmp(szBase, L"COM", 3) == 0 || wcsncmp(szBase, L"LPT", 3) == 0;
    return bPort && szBase[3] >= L'1' && szBase[3] <= L'9';
}

bool IsPlainName(const wchar_t* pName, int nLength)
{
    if (nLength == 0) return false;
    for (int i = 0; i < nLength; ++i) {
        if (IsForbiddenChar(pName[i])) return false;
    }
    // Covers "." and ".." too: Windows drops trailing dots and blanks.
    const wchar_t chLast = pName[nLength - 1];
    if (chLast == L'.' || chLast == L' ') return false;
    return !IsDeviceName(pName, nLength);
}
}

bool IsPlainItemPath(const CString& strPath)
{
    const wchar_t* p = strPath.GetString();
    const int nLength = strPath.GetLength();
    if (nLength < 2 || p[0] != L'\\') return false;
    int nStart = 1;
    for (int i = 1; i <= nLength; ++i) {
        if (i == nLength || p[i] == L'\\') {
            if (!IsPlainName(p + nStart, i - nStart)) return false;
            nStart = i + 1;
        }
    }
    return true;
}
