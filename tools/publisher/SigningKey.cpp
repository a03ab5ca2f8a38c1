#include "SigningKey.h"
#include "DerReader.h"
#include "ListSignature.h"
#include "AfxFile.h"
#include "AfxHandle.h"
#include "CngHandles.h"
#include <sddl.h>
#include <vector>

namespace {
const size_t kCoordinateBytes = 32;
const char kSec1Begin[] = "-----BEGIN EC PRIVATE KEY-----";
const char kSec1End[] = "-----END EC PRIVATE KEY-----";
const char kPkcs8Begin[] = "-----BEGIN PRIVATE KEY-----";
const char kPkcs8End[] = "-----END PRIVATE KEY-----";
const size_t kMaxKeyFileBytes = 64 * 1024;

class CLocalMemory {
public:
    ~CLocalMemory() { if (m_p) LocalFree(m_p); }
    void* m_p = nullptr;
};

bool CallFailed(const wchar_t* pszCall, DWORD dwCode, CString& strProblem)
{
    strProblem.Format(L"%s failed with 0x%08lX", pszCall, static_cast<unsigned long>(dwCode));
    return false;
}

std::string Bytes(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

// One DER element of short or long length.
std::string DerElementOf(uint8_t nTag, const std::string& contents)
{
    std::string out(1, static_cast<char>(nTag));
    const size_t n = contents.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n <= 0xFF) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    return out + contents;
}

std::string PublicPoint(const SigningKey& key)
{
    return std::string("\x00\x04", 2) + key.m_x + key.m_y;
}

std::string PublicKeyInfo(const SigningKey& key)
{
    const std::string algorithm = DerElementOf(DerObjectId, EcPublicKeyOid()) +
                                  DerElementOf(DerObjectId, P256CurveOid());
    return DerElementOf(DerSequence, DerElementOf(DerSequence, algorithm) + DerElementOf(DerBitString, PublicPoint(key)));
}

// RFC 5915 ECPrivateKey with the curve and the public point, as openssl writes it.
std::string Sec1PrivateKey(const SigningKey& key)
{
    const std::string fields = DerElementOf(DerInteger, std::string(1, '\x01')) + DerElementOf(DerOctetString, key.m_d) +
                               DerElementOf(DerContext0, DerElementOf(DerObjectId, P256CurveOid())) +
                               DerElementOf(DerContext1, DerElementOf(DerBitString, PublicPoint(key)));
    return DerElementOf(DerSequence, fields);
}

std::string Pem(const char* pszBegin, const char* pszEnd, const std::string& der)
{
    const std::string text = EncodeBase64(der);
    std::string pem = std::string(pszBegin) + "\n";
    for (size_t i = 0; i < text.size(); i += 64) pem += text.substr(i, 64) + "\n";
    return pem + pszEnd + "\n";
}

// A new file that only the current user may open ("mode 600").
bool WriteOwnerOnlyFile(const CString& strPath, const std::string& bytes, CString& strProblem)
{
    HANDLE hToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return CallFailed(L"OpenProcessToken", GetLastError(), strProblem);
    CHandle token(hToken);
    BYTE userBuffer[256];
    DWORD dwSize = 0;
    if (!GetTokenInformation(token, TokenUser, userBuffer, sizeof(userBuffer), &dwSize))
        return CallFailed(L"GetTokenInformation", GetLastError(), strProblem);
    CLocalMemory sidText;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid, reinterpret_cast<LPWSTR*>(&sidText.m_p)))
        return CallFailed(L"ConvertSidToStringSidW", GetLastError(), strProblem);
    const CString strSddl = CString(L"D:P(A;;FA;;;") + static_cast<const wchar_t*>(sidText.m_p) + L")";
    CLocalMemory descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(strSddl, SDDL_REVISION_1, &descriptor.m_p, nullptr))
        return CallFailed(L"ConvertStringSecurityDescriptorToSecurityDescriptorW", GetLastError(), strProblem);
    SECURITY_ATTRIBUTES attributes = { sizeof(attributes), descriptor.m_p, FALSE };
    CHandle file(CreateFileW(strPath, GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD dwError = GetLastError();
        if (dwError == ERROR_FILE_EXISTS) {
            strProblem = strPath + L": exists already; a key is never overwritten";
            return false;
        }
        return CallFailed(L"CreateFileW", dwError, strProblem);
    }
    DWORD dwWritten = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr) || dwWritten != bytes.size())
        return CallFailed(L"WriteFile", GetLastError(), strProblem);
    return true;
}

bool ReadWholeTextFile(const CString& strPath, std::string& text)
{
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyWrite)) return false;
    char buffer[4096];
    try {
        for (UINT n; (n = file.Read(buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, n);
            if (text.size() > kMaxKeyFileBytes) return false;
        }
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

// The DER between the armour lines; false when they are not there.
bool PemBody(const std::string& text, const char* pszBegin, const char* pszEnd, std::string& der, bool& bEncrypted)
{
    const size_t nBegin = text.find(pszBegin);
    if (nBegin == std::string::npos) return false;
    const size_t nStart = nBegin + strlen(pszBegin);
    const size_t nEnd = text.find(pszEnd, nStart);
    if (nEnd == std::string::npos) return false;
    const std::string body = text.substr(nStart, nEnd - nStart);
    // Headers such as "Proc-Type: 4,ENCRYPTED" mark a key openssl encrypted.
    bEncrypted = body.find(':') != std::string::npos;
    std::wstring joined;
    for (char ch : body) {
        if (ch != '\r' && ch != '\n' && ch != ' ' && ch != '\t') joined += static_cast<wchar_t>(static_cast<unsigned char>(ch));
    }
    return !bEncrypted && DecodeBase64(CString(joined), der);
}

bool Sec1ToKey(const DerElement& sec1, bool bCurveKnown, SigningKey& key)
{
    CDerReader outer(sec1.m_pData, sec1.m_nSize);
    DerElement fields, version, d, curve, curveOid, publicKey, bits;
    if (!outer.Read(DerSequence, fields) || !outer.AtEnd()) return false;
    CDerReader reader(fields);
    if (!reader.Read(DerInteger, version) || version.m_nSize != 1 || version.m_pData[0] != 1) return false;
    if (!reader.Read(DerOctetString, d) || d.m_nSize == 0 || d.m_nSize > kCoordinateBytes) return false;
    if (reader.PeekTag(DerContext0)) {
        if (!reader.Read(DerContext0, curve)) return false;
        CDerReader curveReader(curve);
        if (!curveReader.Read(DerObjectId, curveOid) || !curveReader.AtEnd() || !IsP256CurveOid(curveOid)) return false;
        bCurveKnown = true;
    }
    if (!bCurveKnown || !reader.Read(DerContext1, publicKey) || !reader.AtEnd()) return false;
    CDerReader publicReader(publicKey);
    if (!publicReader.Read(DerBitString, bits) || !publicReader.AtEnd()) return false;
    if (bits.m_nSize != 2 + 2 * kCoordinateBytes || bits.m_pData[0] != 0 || bits.m_pData[1] != 0x04) return false;
    key.m_d = std::string(kCoordinateBytes - d.m_nSize, '\0') + d.Bytes();
    key.m_x = Bytes(bits.m_pData + 2, kCoordinateBytes);
    key.m_y = Bytes(bits.m_pData + 2 + kCoordinateBytes, kCoordinateBytes);
    return true;
}

// RFC 5208 PrivateKeyInfo holding an ECPrivateKey.
bool Pkcs8ToKey(const std::string& der, SigningKey& key)
{
    CDerReader outer(der);
    DerElement fields, version, algorithm, keyOid, curveOid, sec1;
    if (!outer.Read(DerSequence, fields) || !outer.AtEnd()) return false;
    CDerReader reader(fields);
    if (!reader.Read(DerInteger, version) || version.m_nSize != 1 || version.m_pData[0] > 1) return false;
    if (!reader.Read(DerSequence, algorithm) || !reader.Read(DerOctetString, sec1)) return false;
    CDerReader algorithmReader(algorithm);
    if (!algorithmReader.Read(DerObjectId, keyOid) || !algorithmReader.Read(DerObjectId, curveOid) ||
        !algorithmReader.AtEnd() || !IsEcPublicKeyOid(keyOid) || !IsP256CurveOid(curveOid))
        return false;
    return Sec1ToKey(sec1, true, key);
}
}

bool MakeSigningKey(const CString& strPath, SigningKey& key, CString& strProblem)
{
    CCngAlgorithm ecdsa;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&ecdsa.m_h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptOpenAlgorithmProvider(ECDSA_P256)", status, strProblem);
    CCngKey pair;
    status = BCryptGenerateKeyPair(ecdsa.m_h, &pair.m_h, 256, 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptGenerateKeyPair", status, strProblem);
    status = BCryptFinalizeKeyPair(pair.m_h, 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptFinalizeKeyPair", status, strProblem);
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kCoordinateBytes);
    ULONG nBlob = 0;
    status = BCryptExportKey(pair.m_h, nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), static_cast<ULONG>(blob.size()), &nBlob, 0);
    if (!BCRYPT_SUCCESS(status)) return CallFailed(L"BCryptExportKey", status, strProblem);
    const auto* pHeader = reinterpret_cast<const BCRYPT_ECCKEY_BLOB*>(blob.data());
    if (nBlob != blob.size() || pHeader->cbKey != kCoordinateBytes) {
        strProblem = L"BCryptExportKey gave a blob of an unexpected size";
        return false;
    }
    const uint8_t* p = blob.data() + sizeof(BCRYPT_ECCKEY_BLOB);
    key.m_x = Bytes(p, kCoordinateBytes);
    key.m_y = Bytes(p + kCoordinateBytes, kCoordinateBytes);
    key.m_d = Bytes(p + 2 * kCoordinateBytes, kCoordinateBytes);
    const std::string spki = EncodeBase64(PublicKeyInfo(key));
    key.m_strPublicKey = CString(std::wstring(spki.begin(), spki.end()));
    SecureZeroMemory(blob.data(), blob.size());
    return WriteOwnerOnlyFile(strPath, Pem(kSec1Begin, kSec1End, Sec1PrivateKey(key)), strProblem);
}

bool ReadSigningKey(const CString& strPath, SigningKey& key, CString& strProblem)
{
    std::string text, der;
    if (!ReadWholeTextFile(strPath, text)) {
        strProblem = strPath + L": cannot be read as a key file";
        return false;
    }
    bool bEncrypted = false, bRead = false;
    if (PemBody(text, kSec1Begin, kSec1End, der, bEncrypted)) {
        bRead = Sec1ToKey(DerElement{ reinterpret_cast<const uint8_t*>(der.data()), der.size() }, false, key);
    } else if (!bEncrypted && PemBody(text, kPkcs8Begin, kPkcs8End, der, bEncrypted)) {
        bRead = Pkcs8ToKey(der, key);
    }
    SecureZeroMemory(&der[0], der.size());
    if (bEncrypted || text.find("ENCRYPTED PRIVATE KEY") != std::string::npos) {
        strProblem = strPath + L": the key is encrypted; write it without a pass phrase (openssl ec -in KEY -out PLAIN) and sign with that";
        return false;
    }
    if (!bRead) {
        strProblem = strPath + L": not a P-256 private key in PEM as openssl writes it (\"EC PRIVATE KEY\" or \"PRIVATE KEY\")";
        return false;
    }
    const std::string spki = EncodeBase64(PublicKeyInfo(key));
    key.m_strPublicKey = CString(std::wstring(spki.begin(), spki.end()));
    return true;
}
