#include "ListKeys.h"
#include "Settings.h"

std::vector<CString> GetListKeys()
{
    std::vector<CString> keys;
    for (const wchar_t* const* ppKey = GetBuiltInListKeys(); ppKey && *ppKey; ++ppKey) keys.push_back(*ppKey);
    // The profile reader already drops blanks around the value.
    const CString strSetting = ReadSetting(L"ListKey", L"");
    if (!strSetting.IsEmpty()) keys.push_back(strSetting);
    return keys;
}
