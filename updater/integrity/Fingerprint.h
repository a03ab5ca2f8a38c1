// The fingerprint of a file: the SHA-1 digest of its bytes as 40 lowercase
// hexadecimal digits; and its SHA-256.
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

// The file's SHA-256 as 64 lowercase hexadecimal digits, the second digest
// a list may give beside the fingerprint; the empty text when the file
// cannot be read.
CString GetFileSha256(const CString& strPath);
// The 64-digit text of a 32-byte SHA-256 digest.
CString Sha256ToText(const unsigned char digest[32]);

// Whether the text is a digest of nDigits hexadecimal digits: in either
// letter case, or only as the publisher writes them (lowercase), where the
// text goes on into a URL.
enum DigestLetterCase { DigestAnyCase, DigestLowercase };
bool IsDigestText(const CString& strText, int nDigits, DigestLetterCase nCase);
