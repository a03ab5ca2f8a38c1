/*
 * Hashes the list with SHA-256, signs the digest with the given key through CNG and re-encodes the
 * result. CNG returns the two signature numbers as 64 raw bytes, 32 each, while the signature file
 * holds a DER sequence of two integers, which DerUnsigned and the last lines build. The signature
 * is assigned only on success; each failure puts the failing step into strProblem.
 */
#include "ListSigner.h"
#include "DerReader.h"
#include "CngHandles.h"
#include <vector>

namespace {
const size_t kCoordinateBytes = 32;


// Returns false in every case, so that a caller can report and leave in one statement.
bool CallFailed(const wchar_t* pszCall, NTSTATUS status, CString& strProblem)
{
    strProblem.Format(L"%s failed with status 0x%08lX", pszCall, static_cast<unsigned long>(status));
    return false;
}

// A DER INTEGER of an unsigned big-endian number: no leading zero bytes but
// the one that keeps the sign bit clear.
std::string DerUnsigned(const std::string& fixed)
{
    // The last byte is kept even when it is zero, so contents is not empty below. For example, 00
    // 00 7F becomes 02 01 7F, and 00 80 becomes 02 02 00 80, since 80 alone would read as
    // negative.
    size_t nStart = 0;
    while (nStart + 1 < fixed.size() && fixed[nStart] == '\0') ++nStart;
    std::string contents = fixed.substr(nStart);
    if (static_cast<unsigned char>(contents[0]) & 0x80) contents.insert(contents.begin(), '\0');
    // One length byte is enough: a 32-byte number grows to 33 bytes at most.
    return std::string(1, static_cast<char>(DerInteger)) + static_cast<char>(contents.size()) + contents;
}
}

bool SignListBytes(const SigningKey& key, const std::string& list, std::string& signature, CString& strProblem)
{
    UCHAR digest[32] = {};
    CCngAlgorithm sha256;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&sha256.m_h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptOpenAlgorithmProvider(SHA256)", status, strProblem);
    CCngHash hash;
    status = BCryptCreateHash(sha256.m_h, &hash.m_h, nullptr, 0, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptCreateHash", status, strProblem);
    status = BCryptHashData(hash.m_h, reinterpret_cast<PUCHAR>(const_cast<char*>(list.data())),
                            static_cast<ULONG>(list.size()), 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptHashData", status, strProblem);
    status = BCryptFinishHash(hash.m_h, digest, sizeof(digest), 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptFinishHash", status, strProblem);

    CCngAlgorithm ecdsa;
    status = BCryptOpenAlgorithmProvider(&ecdsa.m_h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptOpenAlgorithmProvider(ECDSA_P256)", status, strProblem);
    BCRYPT_ECCKEY_BLOB header = { BCRYPT_ECDSA_PRIVATE_P256_MAGIC, static_cast<ULONG>(kCoordinateBytes) };
    // The import expects the header followed by X, Y and the private number, each as long as the
    // header's cbKey says.
    std::string blob = std::string(reinterpret_cast<const char*>(&header), sizeof(header)) + key.m_x + key.m_y + key.m_d;
    CCngKey pair;
    status = BCryptImportKeyPair(ecdsa.m_h, nullptr, BCRYPT_ECCPRIVATE_BLOB, &pair.m_h,
                                 reinterpret_cast<PUCHAR>(&blob[0]), static_cast<ULONG>(blob.size()), 0);
    // The blob holds the private number, so it is overwritten before the status is tested, on
    // failure as well.
    SecureZeroMemory(&blob[0], blob.size());
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptImportKeyPair", status, strProblem);

    std::string raw(2 * kCoordinateBytes, '\0');
    ULONG nRaw = 0;
    status = BCryptSignHash(pair.m_h, nullptr, digest, sizeof(digest), reinterpret_cast<PUCHAR>(&raw[0]),
                            static_cast<ULONG>(raw.size()), &nRaw, 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptSignHash", status, strProblem);
    if (nRaw != raw.size()) {
        strProblem = L"BCryptSignHash gave a signature of an unexpected size";
        return false;
    }
    const std::string fields = DerUnsigned(raw.substr(0, kCoordinateBytes)) + DerUnsigned(raw.substr(kCoordinateBytes));
    // Two integers take at most 2 * (2 + 33) = 70 bytes, below 128, so the short one-byte length
    // form holds here too.
    signature = std::string(1, static_cast<char>(DerSequence)) + static_cast<char>(fields.size()) + fields;
    return true;
}
