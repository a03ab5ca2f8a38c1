// The public keys that may sign the update list: those the build carries,
// then "ListKey" of the settings file; or, when the machine's policy names a
// key, that key alone. None at all: lists are taken unsigned.
#pragma once
#include "AfxString.h"
#include <vector>

// The build's keys (base64 SubjectPublicKeyInfo texts), ending with null.
// Defined by the generated BuiltInListKeys.cpp; a program may link its own
// definition in place of it.
const wchar_t* const* GetBuiltInListKeys();

enum ListKeySource { ListKeyFromBuild, ListKeyFromSettings, ListKeyFromPolicy };

struct TrustedListKey {
    CString strKey;
    ListKeySource nSource;
};

// Every trusted key with where it comes from, in the order tried.
std::vector<TrustedListKey> GetTrustedListKeys();
// "build", "settings" or "policy".
const wchar_t* ListKeySourceName(ListKeySource nSource);

// The texts of GetTrustedListKeys().
std::vector<CString> GetListKeys();
