#include "ListKeys.h"
#include "Settings.h"
#include "UpdatePolicy.h"

std::vector<TrustedListKey> GetTrustedListKeys()
{
    // An administrator's key replaces every other: no key of the build or
    // of a user's settings can then sign a list for this machine.
    const CString& strPolicyKey = GetUpdatePolicy().strListKey;
    if (!strPolicyKey.IsEmpty()) return { { strPolicyKey, ListKeyFromPolicy } };
    std::vector<TrustedListKey> keys;
    for (const wchar_t* const* ppKey = GetBuiltInListKeys(); ppKey && *ppKey; ++ppKey)
        keys.push_back({ *ppKey, ListKeyFromBuild });
    // The profile reader already drops blanks around the value.
    const CString strSetting = ReadSetting(L"ListKey", L"");
    if (!strSetting.IsEmpty()) keys.push_back({ strSetting, ListKeyFromSettings });
    return keys;
}

const wchar_t* ListKeySourceName(ListKeySource nSource)
{
    switch (nSource) {
    case ListKeyFromBuild: return L"build";
    case ListKeyFromSettings: return L"settings";
    case ListKeyFromPolicy: return L"policy";
    }
    return L"?";
}

std::vector<CString> GetListKeys()
{
    std::vector<CString> texts;
    for (const TrustedListKey& key : GetTrustedListKeys()) texts.push_back(key.strKey);
    return texts;
}
