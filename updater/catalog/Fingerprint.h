// The fingerprint of a file: the SHA-1 digest of its bytes as 40 lowercase
// hexadecimal digits.
#pragma once
#include "AfxString.h"

// A file that cannot be opened or read gives the empty text, which never
// equals a listed fingerprint, so the file is treated as changed.
CString GetFileFingerprint(const CString& strPath);

// The 40-digit text of a 20-byte digest.
CString DigestToText(const unsigned char digest[20]);
