/*
 * Finds the registry view that belongs to the other bitness and looks up classes in it.
 * OtherRegistryView supplies the access flag that IsClassRegisteredInOtherView adds when opening a
 * key.
 */
#include "ComRegistryView.h"
#include <objbase.h>
#include <string>

REGSAM OtherRegistryView()
{
#ifdef _WIN64
    return KEY_WOW64_32KEY;
#else
    BOOL bWow64 = FALSE;
    // A 32-bit process outside WOW64 runs on 32-bit Windows, which has a single view.
    if (!IsWow64Process(GetCurrentProcess(), &bWow64) || !bWow64) return 0;
    return KEY_WOW64_64KEY;
#endif
}

bool IsClassRegisteredInOtherView(const CLSID& clsid)
{
    REGSAM samOther = OtherRegistryView();
    if (!samOther) return false;
    wchar_t szClsid[40] = {};
    if (!StringFromGUID2(clsid, szClsid, 40)) return false;
    std::wstring key = std::wstring(L"CLSID\\") + szClsid + L"\\InprocServer32";
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | samOther, &hKey) != ERROR_SUCCESS) return false;
    RegCloseKey(hKey);
    return true;
}

bool IsKeyPerView(const wchar_t* pszName)
{
    return lstrcmpiW(pszName, L"CLSID") == 0 || lstrcmpiW(pszName, L"Interface") == 0;
}
