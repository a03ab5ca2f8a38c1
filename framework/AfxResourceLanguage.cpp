#include "AfxResourceLanguage.h"
#include <atomic>

namespace {
std::atomic<LANGID> g_nResourceLanguage{ 0 };
const UINT kStringsPerBlock = 16;
}

void AfxSetResourceLanguage(LANGID nLanguage)
{
    g_nResourceLanguage = nLanguage;
}

LANGID AfxGetResourceLanguage()
{
    return g_nResourceLanguage;
}

bool AfxLoadStringIn(HINSTANCE hInstance, UINT nID, LANGID nLanguage, std::wstring& str)
{
    // A string table is stored in blocks of 16 strings, each a length
    // followed by that many characters; block N + 1 holds ids 16 N to 16 N + 15.
    if (!hInstance) hInstance = GetModuleHandleW(nullptr);
    HRSRC hBlock = FindResourceExW(hInstance, RT_STRING,
                                   MAKEINTRESOURCEW(nID / kStringsPerBlock + 1), nLanguage);
    if (!hBlock) return false;
    HGLOBAL hData = LoadResource(hInstance, hBlock);
    const WCHAR* p = hData ? static_cast<const WCHAR*>(LockResource(hData)) : nullptr;
    const DWORD dwSize = SizeofResource(hInstance, hBlock);
    if (!p) return false;
    const WCHAR* pEnd = p + dwSize / sizeof(WCHAR);
    for (UINT i = 0; i < nID % kStringsPerBlock; ++i) {
        if (p >= pEnd) return false;
        p += 1 + *p;
    }
    if (p >= pEnd || *p == 0 || p + 1 + *p > pEnd) return false;
    str.assign(p + 1, *p);
    return true;
}
