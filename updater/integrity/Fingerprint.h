// The fingerprint of a file: the SHA-1 digest of its bytes as 40 lowercase
// hexadecimal digits.
#pragma once
#include "AfxString.h"
#include <atomic>

// A file that cannot be opened or read gives the empty text, which never
// equals a listed fingerprint, so the file is treated as changed.
// When pStop is given and becomes true, the reading ends after its block and
// the result is the empty text.
CString GetFileFingerprint(const CString& strPath, const std::atomic<bool>* pStop = nullptr);

// The 40-digit text of a 20-byte digest.
CString DigestToText(const unsigned char digest[20]);
