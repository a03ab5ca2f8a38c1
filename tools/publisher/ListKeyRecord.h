// Which key a server folder's lists are signed with: the public key text of
// every signed publish is recorded in the folder as "updatelist.key", so
// that a later publish into it cannot go out unsigned or signed with
// another key, and --verify can check the signature without being told.
// The updater never reads it: an install trusts only the keys of its build,
// settings and policy.
#pragma once
#include "AfxString.h"
#include <string>

extern const wchar_t kListKeyRecordName[];

// The record, or a --list-key file, is at most this long.
const size_t kMaxListKeyTextBytes = 4096;

// One P-256 public key text (the line --new-key prints), with white space
// and line breaks around it; false for anything else.
bool ReadListKeyText(const std::string& bytes, CString& strKey);

// --list-key's value: the key text itself, or a file that holds it.
bool ReadListKeyOption(const CString& strValue, CString& strKey);

enum KeyRecord { NoKeyRecord, KeyRecorded, KeyRecordUnreadable };
KeyRecord ReadRecordedListKey(const CString& strServer, CString& strKey);
bool WriteRecordedListKey(const CString& strServer, const CString& strKey);
