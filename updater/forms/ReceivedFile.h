// The one check of a received file against its list item, whatever form it
// arrived in: its fingerprint (SHA-1) must equal the listed one, and its
// SHA-256 the item's "sha256" where the item carries one (hexadecimal digits
// in either case). A file that fails it is not staged.
#pragma once
#include "AfxString.h"
#include "UpdateItem.h"

// strFingerprint and strSha256 are the digest texts of the file's bytes
// when they are known already (computed as the bytes were written); empty:
// read from the file where the item needs them. False, and a line in the
// diagnostic log, on any mismatch.
bool HasListedContents(const UpdateItem& item, const CString& strFile, const CString& strFingerprint = CString(),
                       const CString& strSha256 = CString());

// The digest texts of a file's bytes, taken as they were written (received
// or decoded); empty where not computed.
struct ReceivedDigests {
    CString strFingerprint;
    CString strSha256;
};

inline bool HasListedContents(const UpdateItem& item, const CString& strFile, const ReceivedDigests& digests)
{
    return HasListedContents(item, strFile, digests.strFingerprint, digests.strSha256);
}
