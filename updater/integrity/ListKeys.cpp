#include "ListKeys.h"

std::vector<CString> GetListKeys(const CString& strSettingKey)
{
    std::vector<CString> keys;
    for (const wchar_t* const* ppKey = GetBuiltInListKeys(); ppKey && *ppKey; ++ppKey) keys.push_back(*ppKey);
    if (!strSettingKey.IsEmpty()) keys.push_back(strSettingKey);
    return keys;
}

CString DescribeListKeyOrigins(const std::vector<ListKeyOrigin>& origins)
{
    int nTotal = 0;
    CString strOrigins;
    for (const ListKeyOrigin& origin : origins) {
        if (origin.nKeys == 0) continue;
        nTotal += origin.nKeys;
        CString strOne;
        strOne.Format(L"%s%s %d", strOrigins.IsEmpty() ? L"" : L", ", origin.pszOrigin, origin.nKeys);
        strOrigins += strOne;
    }
    if (nTotal == 0) return L"no list key trusted (unsigned lists are taken)";
    CString strText;
    strText.Format(L"%d list key%s trusted (%s)", nTotal, nTotal == 1 ? L"" : L"s", strOrigins.GetString());
    return strText;
}

CString DescribeListKeys(const CString& strSettingKey)
{
    const int nBuiltIn = static_cast<int>(GetListKeys(CString()).size());
    return DescribeListKeyOrigins({ { L"build", nBuiltIn }, { L"settings", strSettingKey.IsEmpty() ? 0 : 1 } });
}
