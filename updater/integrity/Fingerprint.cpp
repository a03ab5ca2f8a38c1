/*
 * Turns digests into lowercase hexadecimal text, for digest bytes already at hand and for whole
 * files, and checks the form of such text. Both file functions run the template DigestOfFile and
 * differ in the hash class they give it. Files and ready digests alike end in BytesToText, so
 * their texts can be compared directly.
 */
#include "Fingerprint.h"
#include "AfxFile.h"
#include "Sha1.h"
#include "Sha256.h"
#include <vector>

namespace {
const UINT kBlockBytes = 16000;

CString BytesToText(const unsigned char* pBytes, int nBytes)
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    CString strText;
    // Two digits a byte and the closing null: 41 characters for a 20-byte digest. The byte 0xA7
    // becomes "a7", high half first.
    wchar_t* pszText = strText.GetBuffer(2 * nBytes + 1);
    for (int i = 0; i < nBytes; ++i) {
        pszText[2 * i] = kDigits[pBytes[i] >> 4];
        pszText[2 * i + 1] = kDigits[pBytes[i] & 0x0F];
    }
    pszText[2 * nBytes] = L'\0';
    strText.ReleaseBuffer(2 * nBytes);
    return strText;
}

// The digest text of a file read in blocks; the empty text when it cannot
// be read whole or pStop became true.
template <class Hash>
CString DigestOfFile(const CString& strPath, const std::atomic<bool>* pStop)
{
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) return CString();

    std::vector<unsigned char> buffer(kBlockBytes);
    Hash hash;
    try {
        for (;;) {
            if (pStop && *pStop) return CString();
            UINT nRead = file.Read(buffer.data(), kBlockBytes);
            if (nRead > 0) hash.Update(buffer.data(), nRead);
            // A short read marks the end of the file. One of exactly 16000 bytes takes a second
            // read, which gives 0 and adds nothing to the hash.
            if (nRead < kBlockBytes) break;
        }
    } catch (const CFileException&) {
        // A digest of part of the file must not pass for the whole file's.
        return CString();
    }
    file.Close();

    unsigned char digest[Hash::DigestSize];
    hash.Final(digest);
    return BytesToText(digest, Hash::DigestSize);
}
}

CString DigestToText(const unsigned char digest[20])
{
    return BytesToText(digest, 20);
}

CString Sha256ToText(const unsigned char digest[32])
{
    return BytesToText(digest, 32);
}

CString GetFileFingerprint(const CString& strPath, const std::atomic<bool>* pStop)
{
    return DigestOfFile<CSha1>(strPath, pStop);
}

CString GetFileSha256(const CString& strPath)
{
    return DigestOfFile<CSha256>(strPath, nullptr);
}

bool IsDigestText(const CString& strText, int nDigits, DigestLetterCase nCase)
{
    if (strText.GetLength() != nDigits) return false;
    for (int i = 0; i < nDigits; ++i) {
        const wchar_t ch = strText[i];
        const bool bDigit = ch >= L'0' && ch <= L'9';
        const bool bLower = ch >= L'a' && ch <= L'f';
        const bool bUpper = nCase == DigestAnyCase && ch >= L'A' && ch <= L'F';
        if (!bDigit && !bLower && !bUpper) return false;
    }
    return true;
}
