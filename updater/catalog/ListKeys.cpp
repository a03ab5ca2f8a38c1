#include "ListKeys.h"
#include "Settings.h"

namespace {
std::vector<CString> BuiltInKeys()
{
    std::vector<CString> keys;
    for (const wchar_t* const* ppKey = GetBuiltInListKeys(); ppKey && *ppKey; ++ppKey) keys.push_back(*ppKey);
    return keys;
}

// The profile reader already drops blanks around the value.
CString SettingsKey()
{
    return ReadSetting(L"ListKey", L"");
}
}

std::vector<CString> GetListKeys()
{
    std::vector<CString> keys = BuiltInKeys();
    const CString strSetting = SettingsKey();
    if (!strSetting.IsEmpty()) keys.push_back(strSetting);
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

CString DescribeListKeys()
{
    return DescribeListKeyOrigins({ { L"build", static_cast<int>(BuiltInKeys().size()) },
                                    { L"settings", SettingsKey().IsEmpty() ? 0 : 1 } });
}
