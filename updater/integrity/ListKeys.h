// The public keys that may sign the update list: those the build carries,
// then the one of the settings; or, once the install has taken a rotation of
// the list key, the key it named alone; or, when the machine's policy names a
// key, that key alone. None at all: lists are taken unsigned.
#pragma once
#include "AfxString.h"
#include <vector>

// The build's keys (base64 SubjectPublicKeyInfo texts), ending with null.
// Defined by the generated BuiltInListKeys.cpp; a program may link its own
// definition in place of it.
const wchar_t* const* GetBuiltInListKeys();

enum ListKeySource { ListKeyFromBuild, ListKeyFromSettings, ListKeyFromPolicy, ListKeyFromRotation };

struct TrustedListKey {
    CString strKey;
    ListKeySource nSource;
};

// The policy's key alone when it is not empty; else the build's keys
// followed by the setting's key (as the profile reader gives it, without
// blanks around it), when that is not empty. In the order tried.
std::vector<TrustedListKey> GetTrustedListKeys(const CString& strSettingKey, const CString& strPolicyKey);
// The same, where a rotation's key (not empty) takes the place of the
// build's keys and the setting's: a rotation retires them all.
std::vector<TrustedListKey> GetTrustedListKeys(const CString& strSettingKey, const CString& strPolicyKey,
                                               const CString& strRotationKey);
// "build", "settings", "policy" or "rotation".
const wchar_t* ListKeySourceName(ListKeySource nSource);
// The texts of the keys, in their order.
std::vector<CString> ListKeyTexts(const std::vector<TrustedListKey>& keys);

// The build's keys followed by the setting's key, when it is not empty.
std::vector<CString> GetListKeys(const CString& strSettingKey);

// For the log: how many keys are trusted and where they come from, "3 list
// keys trusted (build 2, settings 1)", or "no list key trusted (unsigned
// lists are taken)".
CString DescribeListKeys(const std::vector<TrustedListKey>& keys);
