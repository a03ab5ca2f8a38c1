#include "ListKeys.h"

std::vector<CString> GetListKeys(const CString& strSettingKey)
{
    std::vector<CString> keys;
    for (const wchar_t* const* ppKey = GetBuiltInListKeys(); ppKey && *ppKey; ++ppKey) keys.push_back(*ppKey);
    if (!strSettingKey.IsEmpty()) keys.push_back(strSettingKey);
    return keys;
}
