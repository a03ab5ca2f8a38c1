#include "ReleaseLine.h"

namespace {
// Longer than any part of a version the publisher writes (a 32-bit number).
const int kMaxPartDigits = 10;

// Digits from nAt up to the next dot or the end; false when there are none
// or too many. nAt ends on the character after them.
bool SkipPart(const CString& str, int& nAt)
{
    const int nFirst = nAt;
    while (nAt < str.GetLength() && str[nAt] >= L'0' && str[nAt] <= L'9') ++nAt;
    return nAt > nFirst && nAt - nFirst <= kMaxPartDigits;
}
}

CString ReleaseLineOfVersion(const CString& strVersion)
{
    int nAt = 0;
    if (!SkipPart(strVersion, nAt) || nAt >= strVersion.GetLength() || strVersion[nAt] != L'.') return CString();
    ++nAt;
    if (!SkipPart(strVersion, nAt)) return CString();
    if (nAt < strVersion.GetLength() && strVersion[nAt] != L'.') return CString();
    return strVersion.Left(nAt);
}

CString ReleaseLineOfPrefix(const CString& strPrefix)
{
    CString strLine = strPrefix;
    if (!strLine.IsEmpty() && strLine[strLine.GetLength() - 1] == L'.') strLine = strLine.Left(strLine.GetLength() - 1);
    // Exactly two parts: the whole prefix must be its own line.
    return ReleaseLineOfVersion(strLine) == strLine ? strLine : CString();
}

CString ReleaseLineUrlPath(const CString& strLine)
{
    return L"lines/" + strLine + L"/";
}
