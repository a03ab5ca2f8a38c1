// The public keys that may sign the update list: those the build carries,
// then "ListKey" of the settings file. None at all: lists are taken unsigned.
#pragma once
#include "AfxString.h"
#include <vector>

// The build's keys (base64 SubjectPublicKeyInfo texts), ending with null.
// Defined by the generated BuiltInListKeys.cpp; a program may link its own
// definition in place of it.
const wchar_t* const* GetBuiltInListKeys();

// The build's keys followed by the setting's key (as the profile reader gives
// it, without blanks around it), when it is not empty.
std::vector<CString> GetListKeys(const CString& strSettingKey);
