/*
 * Checks a detached P-256 signature over a list's bytes, and the expiry date a list carries. The
 * path overload of VerifyListSignature reads both files and passes their bytes to the other one,
 * which turns the DER signature into r and s, hashes the list once and tries the keys in order
 * until one verifies. VerifyWithKey brings each key through DecodeBase64 and
 * PublicKeyInfoToEccBlob into the form CNG imports. The date functions stand apart and work on
 * dates as yyyymmdd numbers.
 */
#include "ListSignature.h"
#include "DerReader.h"
#include "AfxFile.h"
#include "CngHandles.h"
#include <cstring>
#include <new>

#ifndef STATUS_INVALID_SIGNATURE
#define STATUS_INVALID_SIGNATURE ((NTSTATUS)0xC000A000L)
#endif

namespace {
const size_t kCoordinateBytes = 32;
const size_t kDigestBytes = 32;
const UINT kHashBlockBytes = 64 * 1024;
// Far above any list the updater takes; a file read whole stays below it.
const size_t kMaxListFileBytes = 512 * 1024 * 1024;

CString CallFailed(const wchar_t* pszCall, NTSTATUS status)
{
    CString str;
    str.Format(L"%s failed with status 0x%08lX", pszCall, static_cast<unsigned long>(status));
    return str;
}

ListSignatureResult SystemError(CString& strProblem, const wchar_t* pszCall, NTSTATUS status)
{
    strProblem = CallFailed(pszCall, status);
    return ListSignatureSystemError;
}

int Base64Value(wchar_t ch)
{
    if (ch >= L'A' && ch <= L'Z') return ch - L'A';
    if (ch >= L'a' && ch <= L'z') return ch - L'a' + 26;
    if (ch >= L'0' && ch <= L'9') return ch - L'0' + 52;
    if (ch == L'+') return 62;
    if (ch == L'/') return 63;
    return -1;
}

bool IsBlank(wchar_t ch)
{
    return ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n';
}

// SHA-256 of the bytes.
ListSignatureResult HashBytes(const std::string& bytes, std::string& digest, CString& strProblem)
{
    CCngAlgorithm sha256;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&sha256.m_h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) return SystemError(strProblem, L"BCryptOpenAlgorithmProvider(SHA256)", status);
    CCngHash hash;
    status = BCryptCreateHash(sha256.m_h, &hash.m_h, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) return SystemError(strProblem, L"BCryptCreateHash", status);
    // Blocks keep each length within the ULONG that BCryptHashData takes, however long the string
    // is. An empty string skips the loop and still gets the digest of no bytes.
    for (size_t nDone = 0; nDone < bytes.size(); nDone += kHashBlockBytes) {
        const size_t nBlock = bytes.size() - nDone < kHashBlockBytes ? bytes.size() - nDone : kHashBlockBytes;
        status = BCryptHashData(hash.m_h, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + nDone)),
                                static_cast<ULONG>(nBlock), 0);
        if (!BCRYPT_SUCCESS(status)) return SystemError(strProblem, L"BCryptHashData", status);
    }
    digest.assign(kDigestBytes, '\0');
    status = BCryptFinishHash(hash.m_h, reinterpret_cast<PUCHAR>(&digest[0]), kDigestBytes, 0);
    if (!BCRYPT_SUCCESS(status)) return SystemError(strProblem, L"BCryptFinishHash", status);
    return ListSignatureValid;
}

// The whole file, or its first nMax + 1 bytes when it is longer.
bool ReadFileBytes(const CString& strPath, size_t nMax, std::string& bytes)
{
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyWrite)) return false;
    try {
        const ULONGLONG nLength = file.GetLength();
        // The one byte past the limit lets the caller tell a file that is too long from one that
        // just fits: with nMax 256, a file of 300 bytes gives 257.
        bytes.resize(nLength > nMax ? nMax + 1 : static_cast<size_t>(nLength));
        UINT nTotal = 0;
        // Read may give fewer bytes than asked for. A 0 means the file ended early, and the resize
        // below then drops the unfilled tail.
        for (UINT nRead; nTotal < bytes.size() && (nRead = file.Read(&bytes[nTotal], static_cast<UINT>(bytes.size()) - nTotal)) > 0;)
            nTotal += nRead;
        bytes.resize(nTotal);
    } catch (const CFileException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// KeyRefuses is a completed check that found a mismatch. The two after it are kept apart because
// only KeyCallFailed can turn the overall result into a system error.
enum KeyOutcome { KeyVerifies, KeyRefuses, KeyUnreadable, KeyCallFailed };

// Verifies with one key; a key that cannot be read verifies nothing.
KeyOutcome VerifyWithKey(BCRYPT_ALG_HANDLE hEcdsa, const CString& strKey, const std::string& digest,
                         const std::string& raw, CString& strProblem)
{
    std::string der, blob;
    if (!DecodeBase64(strKey, der) || !PublicKeyInfoToEccBlob(der, blob)) {
        strProblem = L"a configured key is not the base64 SubjectPublicKeyInfo of a P-256 key";
        return KeyUnreadable;
    }
    CCngKey key;
    NTSTATUS status = BCryptImportKeyPair(hEcdsa, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.m_h,
                                          reinterpret_cast<PUCHAR>(&blob[0]), static_cast<ULONG>(blob.size()), 0);
    if (!BCRYPT_SUCCESS(status)) {
        strProblem = CallFailed(L"BCryptImportKeyPair", status);
        return KeyCallFailed;
    }
    // CNG takes the digest here, not the list, and the signature as the 64 raw bytes of r and s.
    // ECDSA has no padding, hence the null and the zero flags.
    status = BCryptVerifySignature(key.m_h, nullptr, reinterpret_cast<PUCHAR>(const_cast<char*>(digest.data())),
                                   static_cast<ULONG>(digest.size()),
                                   reinterpret_cast<PUCHAR>(const_cast<char*>(raw.data())),
                                   static_cast<ULONG>(raw.size()), 0);
    // Compared with 0 exactly, since BCRYPT_SUCCESS would accept any non-negative status.
    if (status == 0) return KeyVerifies;  // STATUS_SUCCESS
    if (status == STATUS_INVALID_SIGNATURE) return KeyRefuses;
    strProblem = CallFailed(L"BCryptVerifySignature", status);
    return KeyCallFailed;
}

bool IsLeapYear(int nYear)
{
    return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
}
}

std::string EncodeBase64(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        unsigned nGroup = 0;
        for (size_t j = 0; j < 3; ++j) nGroup = (nGroup << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // n bytes fill n + 1 characters and "=" fills the rest: the single byte 0x4D makes the
        // group 0x4D0000 and so the text "TQ==".
        for (size_t j = 0; j < 4; ++j) text += j <= n ? kAlphabet[(nGroup >> (18 - 6 * j)) & 0x3F] : '=';
    }
    return text;
}

bool DecodeBase64(const CString& strText, std::string& bytes)
{
    int nBegin = 0, nEnd = strText.GetLength();
    while (nBegin < nEnd && IsBlank(strText[nBegin])) ++nBegin;
    while (nEnd > nBegin && IsBlank(strText[nEnd - 1])) --nEnd;
    const int nLength = nEnd - nBegin;
    if (nLength == 0 || nLength % 4 != 0) return false;
    // A failure further down leaves the groups decoded so far in bytes, so the contents count only
    // when the result is true.
    bytes.clear();
    for (int i = nBegin; i < nEnd; i += 4) {
        const bool bLast = i + 4 == nEnd;
        int nPadding = 0;
        unsigned nGroup = 0;
        for (int j = 0; j < 4; ++j) {
            const wchar_t ch = strText[i + j];
            int nValue = Base64Value(ch);
            if (nValue < 0) {
                // "=" only at the end of the last group: "xx==" or "xxx=".
                if (ch != L'=' || !bLast || j < 2) return false;
                ++nPadding;
                nValue = 0;
            } else if (nPadding > 0) {
                return false;
            }
            nGroup = (nGroup << 6) | static_cast<unsigned>(nValue);
        }
        // A group holds 24 bits, and each "=" takes one byte off its end: "TWE=" makes 0x4D6100
        // and gives the two bytes 0x4D and 0x61.
        bytes += static_cast<char>((nGroup >> 16) & 0xFF);
        if (nPadding < 2) bytes += static_cast<char>((nGroup >> 8) & 0xFF);
        if (nPadding < 1) bytes += static_cast<char>(nGroup & 0xFF);
    }
    return true;
}

bool PublicKeyInfoToEccBlob(const std::string& der, std::string& blob)
{
    // SEQUENCE { SEQUENCE { OID ecPublicKey, OID prime256v1 }, BIT STRING 04 || X || Y }
    CDerReader outer(der);
    DerElement info, algorithm, keyOid, curveOid, bits;
    // AtEnd after the last expected element refuses extra bytes, here and at both inner levels, so
    // a key with anything appended is not taken.
    if (!outer.Read(DerSequence, info) || !outer.AtEnd()) return false;
    CDerReader fields(info);
    if (!fields.Read(DerSequence, algorithm) || !fields.Read(DerBitString, bits) || !fields.AtEnd()) return false;
    CDerReader algorithmFields(algorithm);
    if (!algorithmFields.Read(DerObjectId, keyOid) || !algorithmFields.Read(DerObjectId, curveOid) ||
        !algorithmFields.AtEnd())
        return false;
    if (!IsEcPublicKeyOid(keyOid) || !IsP256CurveOid(curveOid)) return false;
    // No unused bits, then the uncompressed point.
    if (bits.m_nSize != 2 + 2 * kCoordinateBytes || bits.m_pData[0] != 0 || bits.m_pData[1] != 0x04) return false;

    // The blob is this header, which states the size of one coordinate, then X and Y. Of the 66
    // bytes of contents the first two, the count of unused bits and the 0x04 mark, are left out.
    BCRYPT_ECCKEY_BLOB header = { BCRYPT_ECDSA_PUBLIC_P256_MAGIC, static_cast<ULONG>(kCoordinateBytes) };
    blob.assign(reinterpret_cast<const char*>(&header), sizeof(header));
    blob.append(reinterpret_cast<const char*>(bits.m_pData + 2), 2 * kCoordinateBytes);
    return true;
}

bool IsP256PublicKeyText(const CString& strKey)
{
    std::string der, blob;
    return DecodeBase64(strKey, der) && PublicKeyInfoToEccBlob(der, blob);
}

bool DerSignatureToRaw(const std::string& der, std::string& raw)
{
    // SEQUENCE { INTEGER r, INTEGER s }, nothing after it.
    CDerReader outer(der);
    DerElement sequence, r, s;
    if (!outer.Read(DerSequence, sequence) || !outer.AtEnd()) return false;
    CDerReader fields(sequence);
    if (!fields.Read(DerInteger, r) || !fields.Read(DerInteger, s) || !fields.AtEnd()) return false;
    std::string strR, strS;
    // DER drops leading zero bytes and puts a 0x00 before a value whose top bit is set, so r may
    // arrive as 31 or 33 bytes. CNG finds s by position and needs both halves at exactly 32.
    if (!DerUnsignedToFixed(r, kCoordinateBytes, strR) || !DerUnsignedToFixed(s, kCoordinateBytes, strS)) return false;
    raw = strR + strS;
    return true;
}

ListSignatureResult VerifyListSignature(const std::string& list, const std::string& signature,
                                        const std::vector<CString>& keys, CString& strProblem)
{
    strProblem.Empty();
    std::string raw;
    // The limit also catches a longer file read by the path overload: its 257 bytes end here as
    // malformed, before any parsing.
    if (signature.size() > kMaxListSignatureBytes || !DerSignatureToRaw(signature, raw)) {
        strProblem = L"the signature is not a DER ECDSA P-256 signature";
        return ListSignatureMalformed;
    }
    std::string digest;
    const ListSignatureResult hashed = HashBytes(list, digest, strProblem);
    if (hashed != ListSignatureValid) return hashed;

    CCngAlgorithm ecdsa;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&ecdsa.m_h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) return SystemError(strProblem, L"BCryptOpenAlgorithmProvider(ECDSA_P256)", status);
    // A failed call with one key does not end the search, because a later key may still verify. It
    // decides the result only when none does.
    bool bSystemError = false;
    for (const CString& strKey : keys) {
        CString strKeyProblem;
        const KeyOutcome outcome = VerifyWithKey(ecdsa.m_h, strKey, digest, raw, strKeyProblem);
        if (outcome == KeyVerifies) {
            strProblem.Empty();
            return ListSignatureValid;
        }
        if (outcome == KeyCallFailed) bSystemError = true;
        // The last key with a problem of its own supplies the text. A plain mismatch leaves
        // strKeyProblem empty and an earlier problem in place.
        if (!strKeyProblem.IsEmpty()) strProblem = strKeyProblem;
    }
    // The text is still empty when each key plainly refused, and also when keys was empty; both
    // end as ListSignatureNotVerified.
    if (strProblem.IsEmpty()) strProblem = L"no configured key verifies the list's signature";
    return bSystemError ? ListSignatureSystemError : ListSignatureNotVerified;
}

ListSignatureResult VerifyListSignature(const CString& strListPath, const CString& strSignaturePath,
                                        const std::vector<CString>& keys, CString& strProblem)
{
    std::string list, signature;
    if (!ReadFileBytes(strSignaturePath, kMaxListSignatureBytes, signature)) {
        strProblem = strSignaturePath + L": cannot be read";
        return ListSignatureUnreadable;
    }
    // A list over the limit is reported as unreadable, not checked in part, because the signature
    // covers all its bytes.
    if (!ReadFileBytes(strListPath, kMaxListFileBytes, list) || list.size() > kMaxListFileBytes) {
        strProblem = strListPath + L": cannot be read";
        return ListSignatureUnreadable;
    }
    const ListSignatureResult result = VerifyListSignature(list, signature, keys, strProblem);
    if (result != ListSignatureValid) strProblem = strListPath + L": " + strProblem;
    return result;
}

bool ParseListExpiry(const CString& strExpires, int& nDate)
{
    // Once the length and both dashes are fixed, the numbers start at 0, 5 and 8: "2024-02-29"
    // gives the parts 2024, 2 and 29.
    if (strExpires.GetLength() != 10 || strExpires[4] != L'-' || strExpires[7] != L'-') return false;
    int nParts[3] = {};
    const int nStarts[3] = { 0, 5, 8 }, nLengths[3] = { 4, 2, 2 };
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < nLengths[p]; ++i) {
            const wchar_t ch = strExpires[nStarts[p] + i];
            if (ch < L'0' || ch > L'9') return false;
            nParts[p] = nParts[p] * 10 + (ch - L'0');
        }
    }
    const int nYear = nParts[0], nMonth = nParts[1], nDay = nParts[2];
    static const int kDaysInMonth[12] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    if (nYear < 1 || nMonth < 1 || nMonth > 12 || nDay < 1) return false;
    // February 2024 has 28 + 1 days, so the 29th passes; in 1900, divisible by 100 but not by 400,
    // it is refused.
    const int nMonthDays = kDaysInMonth[nMonth - 1] + (nMonth == 2 && IsLeapYear(nYear) ? 1 : 0);
    if (nDay > nMonthDays) return false;
    // With the year in the highest digits the numbers order as the dates do: 20240229 is below
    // 20240301. nDate is left alone on every failure.
    nDate = nYear * 10000 + nMonth * 100 + nDay;
    return true;
}

int TodayAsDate()
{
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    return now.wYear * 10000 + now.wMonth * 100 + now.wDay;
}

bool IsListExpiryAcceptable(const CString& strExpires, int nToday)
{
    if (strExpires.IsEmpty()) return true;
    int nExpiry = 0;
    // A text that does not parse refuses the list, as it must not pass for an absent date. The
    // order matters too: nExpiry holds a date only after ParseListExpiry succeeded.
    return ParseListExpiry(strExpires, nExpiry) && !IsListExpired(nExpiry, nToday);
}
