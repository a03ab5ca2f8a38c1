// A server folder that installs know as signed stays signed, with its key:
// an unsigned list, or one signed with another key, would be refused by
// every install that trusts the folder's key, and nothing would tell the
// release engineer. The folder counts as signed when --list-key names the
// key installs trust, when an earlier signed publish recorded its key there
// (ListKeyRecord.h), or when a signature of an earlier list lies beside
// the list about to be written.
#pragma once
#include "PublisherOptions.h"
#include "SigningKey.h"

// False, with what is wrong and how to mend it in strProblem, when the
// publish must be refused. pKey is the signing key, null for an unsigned
// list.
bool CheckSigningFitsFolder(const PublisherOptions& options, const SigningKey* pKey, CString& strProblem);

// The start of a key text, enough to tell keys apart in a message.
CString ShortKey(const CString& strKey);

// Both texts name the same public key.
bool IsSameListKey(const CString& strA, const CString& strB);
