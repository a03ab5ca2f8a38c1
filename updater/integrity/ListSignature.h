// Detached signatures of the update list: ECDSA on the curve P-256 over the
// SHA-256 of the list's exact bytes, checked with the platform's CNG. The
// formats are those of the standard tools: the signature is the DER
// ECDSA-Sig-Value that "openssl dgst -sha256 -sign" writes, a public key the
// base64 text of its DER SubjectPublicKeyInfo (the body of the PEM that
// "openssl ec -pubout" writes, on one line). No window, no setting.
#pragma once
#include "AfxString.h"
#include <string>
#include <vector>

// A signature file larger than this is not a signature (DER of P-256 is at
// most 72 bytes).
const size_t kMaxListSignatureBytes = 256;

// Standard base64 with padding; white space at either end is allowed, none
// inside. False for any other character or a length that is not whole.
bool DecodeBase64(const CString& strText, std::string& bytes);
// Standard base64 with padding, on one line.
std::string EncodeBase64(const std::string& bytes);

// A DER SubjectPublicKeyInfo of a P-256 key to the CNG public blob
// (BCRYPT_ECCKEY_BLOB followed by X and Y).
bool PublicKeyInfoToEccBlob(const std::string& der, std::string& blob);

// A list key's text has the form of a P-256 public key: the base64 of a DER
// SubjectPublicKeyInfo of that curve with its uncompressed point.
bool IsP256PublicKeyText(const CString& strKey);

// A DER ECDSA-Sig-Value to CNG's form: r and s, 32 bytes each.
bool DerSignatureToRaw(const std::string& der, std::string& raw);

enum ListSignatureResult {
    ListSignatureValid,        // one of the keys verifies it
    ListSignatureUnreadable,   // the list or the signature file cannot be read
    ListSignatureMalformed,    // not a DER P-256 signature
    ListSignatureNotVerified,  // no key verifies it (a key that cannot be read verifies nothing)
    ListSignatureSystemError,  // the platform's cryptography failed (named in strProblem)
};

// Checks the signature (the bytes of a signature file) over the bytes of
// the list against each base64 key in turn. strProblem says what went
// wrong, with the failing call and its status where there is one. The
// caller parses exactly the bytes checked here.
ListSignatureResult VerifyListSignature(const std::string& list, const std::string& signature,
                                        const std::vector<CString>& keys, CString& strProblem);
// The same for the files at these paths.
ListSignatureResult VerifyListSignature(const CString& strListPath, const CString& strSignaturePath,
                                        const std::vector<CString>& keys, CString& strProblem);

// The expiry of a signed list, the root's attribute "expires": YYYY-MM-DD, a
// real date of the Gregorian calendar. The value is the date as yyyymmdd.
bool ParseListExpiry(const CString& strExpires, int& nDate);
// Today's date by the machine's clock (UTC), as yyyymmdd.
int TodayAsDate();
// A list may be acted on through the whole day of its expiry.
inline bool IsListExpired(int nExpiryDate, int nToday) { return nToday > nExpiryDate; }

// The attribute "expires" of a signed list allows acting on it today: absent
// (empty), or a well-formed date that has not passed.
bool IsListExpiryAcceptable(const CString& strExpires, int nToday);
