// The lists kept in a server folder's other line folders (lines\1.1 and so
// on) under a rotated key: installs held at such a line take the rotation
// from listkeys.xml at the top and then trust only the new key, so every
// line's list that a key of the chain retired is signed anew with the key
// that signs today. The lists' bytes stay as they are; only each
// signature is replaced.
#pragma once
#include "ListKeyRotation.h"
#include "SigningKey.h"
#include <string>
#include <vector>

struct LineList {
    CString strList;      // ...\lines\1.1\updatelist.xml
    std::string list;     // its bytes, as checked against the retired key
};

// The line lists in strServer\lines (all but strSkipFolder, which this
// release writes) whose signature verifies with a key the chain retired;
// a list signed with key is left alone. False, with the fix in strProblem,
// for a line list whose signature is missing or verifies with no key of
// the chain: signing it would vouch for a list nobody signed.
bool FindLinesToSignAnew(const CString& strServer, const CString& strSkipFolder, const SigningKey& key,
                         const std::vector<KeyRotation>& chain, std::vector<LineList>& lines, CString& strProblem);

// Replaces each line list's signature by one made with key, each checked on
// reading back.
bool SignLinesAnew(const std::vector<LineList>& lines, const SigningKey& key, CString& strProblem);
