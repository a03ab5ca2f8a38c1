// The one check of a received file against its list item, whatever form it
// arrived in: its fingerprint (SHA-1) must equal the listed one, and its
// SHA-256 the item's "sha256" where the item carries one (hexadecimal digits
// in either case). A file that fails it is not staged.
#pragma once
#include "AfxString.h"
#include "UpdateItem.h"

// strFingerprint is the SHA-1 text of the file's bytes when it is known
// already (computed as they were written); empty: read from the file.
// False, and a line in the diagnostic log, on any mismatch.
bool HasListedContents(const UpdateItem& item, const CString& strFile, const CString& strFingerprint = CString());
