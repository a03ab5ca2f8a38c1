// Version comparison: two texts of UTF-16 units (as Windows holds them),
// split at the first zero unit. The order is checked to be one.
#include "Version.h"
#include <cstdlib>

namespace {
CString Text(const uint8_t* p, size_t nUnits)
{
    std::wstring text;
    for (size_t i = 0; i < nUnits; ++i) text += static_cast<wchar_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return CString(text);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const size_t nUnits = nSize / 2;
    size_t nSplit = 0;
    while (nSplit < nUnits && (pData[2 * nSplit] | pData[2 * nSplit + 1])) ++nSplit;
    const CString strFirst = Text(pData, nSplit);
    const CString strSecond = nSplit < nUnits ? Text(pData + 2 * (nSplit + 1), nUnits - nSplit - 1) : CString();
    const int nOrder = CompareVersions(strFirst, strSecond);
    if (nOrder < -1 || nOrder > 1) abort();
    if (CompareVersions(strSecond, strFirst) != -nOrder) abort();
    if (CompareVersions(strFirst, strFirst) != 0) abort();
    return 0;
}
