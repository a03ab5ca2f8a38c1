#include "Version.h"
#include <climits>
#include <cwchar>

namespace {
const int kComponents = 3;

// A token read the way _wtoi reads: leading white space, one sign, then
// decimal digits up to the first other character; no digits gives 0. A
// value past the 32-bit range is held at its end instead of wrapping.
int ReadComponent(const wchar_t* p, const wchar_t* pEnd)
{
    while (p < pEnd && (*p == L' ' || (*p >= L'\t' && *p <= L'\r'))) ++p;
    bool bNegative = false;
    if (p < pEnd && (*p == L'+' || *p == L'-')) {
        bNegative = *p == L'-';
        ++p;
    }
    long long nValue = 0;
    for (; p < pEnd && *p >= L'0' && *p <= L'9'; ++p) {
        if (nValue <= INT_MAX) nValue = nValue * 10 + (*p - L'0');
    }
    if (bNegative) nValue = -nValue;
    if (nValue > INT_MAX) return INT_MAX;
    if (nValue < INT_MIN) return INT_MIN;
    return static_cast<int>(nValue);
}

// The first three tokens between dots, as wcstok splits: runs of dots are
// one separator and leading or trailing dots make no token. Missing
// components stay 0.
void ReadVersion(const CString& strVersion, int components[kComponents])
{
    for (int i = 0; i < kComponents; ++i) components[i] = 0;
    const wchar_t* p = strVersion.GetString();
    const wchar_t* pEnd = p + wcslen(p);
    for (int i = 0; i < kComponents; ++i) {
        while (p < pEnd && *p == L'.') ++p;
        if (p == pEnd) return;
        const wchar_t* pToken = p;
        while (p < pEnd && *p != L'.') ++p;
        components[i] = ReadComponent(pToken, p);
    }
}
}

int CompareVersions(CString strFirst, CString strSecond)
{
    int first[kComponents], second[kComponents];
    ReadVersion(strFirst, first);
    ReadVersion(strSecond, second);
    for (int i = 0; i < kComponents; ++i) {
        if (first[i] > second[i]) return 1;
        if (first[i] < second[i]) return -1;
    }
    return 0;
}

bool MatchesVersionPrefix(const CString& strVersion, const CString& strPrefix)
{
    const int nPrefix = strPrefix.GetLength();
    if (strVersion.GetLength() < nPrefix) return false;
    for (int i = 0; i < nPrefix; ++i) {
        if (strVersion[i] != strPrefix[i]) return false;
    }
    if (nPrefix == 0 || strPrefix[nPrefix - 1] == L'.' || strVersion.GetLength() == nPrefix) return true;
    return strVersion[nPrefix] == L'.';
}

bool IsVersionNumberText(const CString& strVersion)
{
    const int kMaxChars = 32;
    if (strVersion.IsEmpty() || strVersion.GetLength() > kMaxChars || strVersion[0] == L'.') return false;
    for (int i = 0; i < strVersion.GetLength(); ++i) {
        const wchar_t ch = strVersion[i];
        if (ch != L'.' && (ch < L'0' || ch > L'9')) return false;
    }
    return true;
}
