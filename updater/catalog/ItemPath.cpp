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

bool IsDeviceDigit(wchar_t ch)
{
    // Windows takes the superscripts one to three for port numbers too.
    return (ch >= L'0' && ch <= L'9') || ch == 0x00B9 || ch == 0x00B2 || ch == 0x00B3;
}

// Windows maps these names to devices whatever extension follows them;
// trailing blanks before the extension do not help either.
bool IsDeviceName(const wchar_t* pName, int nLength)
{
    int nBase = 0;
    while (nBase < nLength && pName[nBase] != L'.') ++nBase;
    while (nBase > 0 && pName[nBase - 1] == L' ') --nBase;
    const int kLongestDevice = 7;
    if (nBase < 3 || nBase > kLongestDevice) return false;
    wchar_t szBase[kLongestDevice + 1] = {};
    for (int i = 0; i < nBase; ++i) szBase[i] = UpperAscii(pName[i]);
    static const wchar_t* const kNames[] = { L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$" };
    for (const wchar_t* pszName : kNames) {
        if (wcscmp(szBase, pszName) == 0) return true;
    }
    if (nBase != 4) return false;
    const bool bPort = wcsncmp(szBase, L"COM", 3) == 0 || wcsncmp(szBase, L"LPT", 3) == 0;
    return bPort && IsDeviceDigit(szBase[3]);
}

// The staging folder's own name, "update", in any letter case.
bool IsStagingFolderName(const wchar_t* pName, int nLength)
{
    static const wchar_t kStaging[] = L"UPDATE";
    if (nLength != 6) return false;
    for (int i = 0; i < nLength; ++i) {
        if (UpperAscii(pName[i]) != kStaging[i]) return false;
    }
    return true;
}

bool IsPlainName(const wchar_t* pName, int nLength)
{
    if (nLength == 0 || nLength > kMaxItemNameLength) return false;
    for (int i = 0; i < nLength; ++i) {
        if (IsForbiddenChar(pName[i])) return false;
    }
    // Covers "." and ".." too: Windows drops trailing dots and blanks.
    const wchar_t chLast = pName[nLength - 1];
    if (chLast == L'.' || chLast == L' ') return false;
    return !IsDeviceName(pName, nLength);
}
}

bool IsInstallOwnFile(const CString& strPath)
{
    static const wchar_t* const kOwnFiles[] = { L"\\config\\update.ini", L"\\config\\updater.log" };
    for (const wchar_t* pszOwn : kOwnFiles) {
        if (CompareStringOrdinal(strPath, strPath.GetLength(), pszOwn, -1, TRUE) == CSTR_EQUAL) return true;
    }
    return false;
}

bool IsKeptFromRemoval(const CString& strPath)
{
    static const wchar_t kUpdater[] = L"\\Updater.exe";
    return IsInstallOwnFile(strPath) ||
           CompareStringOrdinal(strPath, strPath.GetLength(), kUpdater, -1, TRUE) == CSTR_EQUAL;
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
            if (nStart == 1 && IsStagingFolderName(p + nStart, i - nStart)) return false;
            nStart = i + 1;
        }
    }
    return !IsInstallOwnFile(strPath);
}

bool FitsInstallFolder(const CString& strInstallFolder, const CString& strPath)
{
    // The staged copy lies one folder deeper than the installed file; its
    // folders must leave room for a short name, as CreateDirectory demands.
    const int kStagingName = 7;   // "\update"
    const int nStaged = strInstallFolder.GetLength() + kStagingName + strPath.GetLength();
    if (nStaged >= MAX_PATH) return false;
    const int nLastSeparator = strPath.ReverseFind(L'\\');
    return strInstallFolder.GetLength() + kStagingName + nLastSeparator < MAX_PATH - 12;
}
