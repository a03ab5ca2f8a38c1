/*
 * Decides which public keys may sign a list and remembers where each came from. The three-argument
 * GetTrustedListKeys makes the choice: the policy's key alone, else the rotation's key alone, else
 * the build's keys followed by the setting's. ListKeyTexts and DescribeListKeys reduce such a
 * result to plain texts and to a line for the log.
 */
#include "ListKeys.h"

std::vector<TrustedListKey> GetTrustedListKeys(const CString& strSettingKey, const CString& strPolicyKey)
{
    return GetTrustedListKeys(strSettingKey, strPolicyKey, CString());
}

std::vector<TrustedListKey> GetTrustedListKeys(const CString& strSettingKey, const CString& strPolicyKey,
                                               const CString& strRotationKey)
{
    // An administrator's key replaces every other: no key of the build or of
    // a user's settings can then sign a list for this machine.
    if (!strPolicyKey.IsEmpty()) return { { strPolicyKey, ListKeyFromPolicy } };
    // Tested after the policy, so a rotation does not displace an administrator's key.
    if (!strRotationKey.IsEmpty()) return { { strRotationKey, ListKeyFromRotation } };
    std::vector<TrustedListKey> keys;
    // A null table gives no keys, just like one that holds only the closing null.
    for (const wchar_t* const* ppKey = GetBuiltInListKeys(); ppKey && *ppKey; ++ppKey)
        keys.push_back({ *ppKey, ListKeyFromBuild });
    if (!strSettingKey.IsEmpty()) keys.push_back({ strSettingKey, ListKeyFromSettings });
    return keys;
}

const wchar_t* ListKeySourceName(ListKeySource nSource)
{
    switch (nSource) {
    case ListKeyFromBuild: return L"build";
    case ListKeyFromSettings: return L"settings";
    case ListKeyFromPolicy: return L"policy";
    case ListKeyFromRotation: return L"rotation";
    }
    return L"?";
}

std::vector<CString> ListKeyTexts(const std::vector<TrustedListKey>& keys)
{
    std::vector<CString> texts;
    for (const TrustedListKey& key : keys) texts.push_back(key.strKey);
    return texts;
}

std::vector<CString> GetListKeys(const CString& strSettingKey)
{
    // With an empty policy key passed on, this result reflects neither a policy nor a rotation.
    return ListKeyTexts(GetTrustedListKeys(strSettingKey, CString()));
}

CString DescribeListKeys(const std::vector<TrustedListKey>& keys)
{
    if (keys.empty()) return L"no list key trusted (unsigned lists are taken)";
    CString strOrigins;
    for (ListKeySource nSource : { ListKeyFromBuild, ListKeyFromSettings, ListKeyFromPolicy, ListKeyFromRotation }) {
        int nKeys = 0;
        // A key text that comes from two sources counts twice, once under each.
        for (const TrustedListKey& key : keys) nKeys += key.nSource == nSource ? 1 : 0;
        if (nKeys == 0) continue;
        CString strOne;
        strOne.Format(L"%s%s %d", strOrigins.IsEmpty() ? L"" : L", ", ListKeySourceName(nSource), nKeys);
        strOrigins += strOne;
    }
    CString strText;
    strText.Format(L"%d list key%s trusted (%s)", static_cast<int>(keys.size()), keys.size() == 1 ? L"" : L"s",
                   strOrigins.GetString());
    return strText;
}
