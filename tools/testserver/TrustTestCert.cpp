// trust_test_cert PEM_FILE
// Adds the certificate of a PEM file to the "Root" store of the current user
// and of the machine, so that TLS connections of this Wine prefix accept
// server certificates issued by it. Run on test prefixes only.
#include <windows.h>
#include <wincrypt.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool ReadWholeFile(const wchar_t* pszPath, std::string& text)
{
    HANDLE h = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    char buffer[4096];
    DWORD dwRead = 0;
    while (ReadFile(h, buffer, sizeof buffer, &dwRead, nullptr) && dwRead > 0) text.append(buffer, dwRead);
    CloseHandle(h);
    return !text.empty();
}

bool DecodePem(const std::string& text, std::vector<BYTE>& der)
{
    DWORD cb = 0;
    if (!CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &cb, nullptr, nullptr)) return false;
    der.resize(cb);
    return CryptStringToBinaryA(text.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &cb, nullptr, nullptr) != FALSE;
}

bool AddToRootStore(DWORD dwLocation, const std::vector<BYTE>& der)
{
    HCERTSTORE hStore = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, dwLocation, L"Root");
    if (!hStore) return false;
    BOOL bAdded = CertAddEncodedCertificateToStore(hStore, X509_ASN_ENCODING, der.data(),
                                                   static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(hStore, 0);
    return bAdded != FALSE;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust_test_cert PEM_FILE\n");
        return 2;
    }
    std::string text;
    std::vector<BYTE> der;
    if (!ReadWholeFile(argv[1], text) || !DecodePem(text, der)) {
        std::fprintf(stderr, "cannot read a PEM certificate from %ls\n", argv[1]);
        return 1;
    }
    bool bUser = AddToRootStore(CERT_SYSTEM_STORE_CURRENT_USER, der);
    bool bMachine = AddToRootStore(CERT_SYSTEM_STORE_LOCAL_MACHINE, der);
    std::printf("current user Root: %s, local machine Root: %s\n", bUser ? "added" : "failed",
                bMachine ? "added" : "failed");
    return bUser || bMachine ? 0 : 1;
}
