// The list's signature (DER ECDSA), the keys that may check it (base64 DER
// public key infos, from the build, the settings and the policy) and the
// list's expiry date. Lines of the input: signature in hexadecimal, the
// setting's key, the policy's key, the expiry; the rest is the list.
#include "FuzzTarget.h"
#include "ListKeys.h"
#include "ListSignature.h"
#include <cstdlib>

namespace {
std::string FromHex(const std::string& text)
{
    std::string bytes;
    int nHigh = -1;
    for (char c : text) {
        const int n = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (n < 0) continue;
        if (nHigh < 0) {
            nHigh = n;
        } else {
            bytes += static_cast<char>(nHigh * 16 + n);
            nHigh = -1;
        }
    }
    return bytes;
}

void Run(const std::string& input)
{
    CFuzzInput parts(input);
    const std::string signature = FromHex(parts.Line());
    const CString strSettingKey = FuzzWide(parts.Line());
    const CString strPolicyKey = FuzzWide(parts.Line());
    const CString strExpires = FuzzWide(parts.Line());
    const std::string list = parts.Rest();

    std::string raw;
    if (DerSignatureToRaw(signature, raw) && raw.size() != 64) abort();
    for (const CString* pKey : { &strSettingKey, &strPolicyKey }) {
        std::string der, blob;
        if (DecodeBase64(*pKey, der) && PublicKeyInfoToEccBlob(der, blob) && blob.size() != 8 + 64) abort();
    }
    const std::vector<TrustedListKey> keys = GetTrustedListKeys(strSettingKey, strPolicyKey);
    DescribeListKeys(keys);
    CString strProblem;
    const ListSignatureResult result = VerifyListSignature(list, signature, ListKeyTexts(keys), strProblem);
    if (result < ListSignatureValid || result > ListSignatureSystemError) abort();
    int nDate = 0;
    if (ParseListExpiry(strExpires, nDate) && (nDate < 10101 || nDate > 99991231)) abort();
    IsListExpiryAcceptable(strExpires, 20261219);
}
}

extern const FuzzTarget g_signatureTarget = {
    "signature", 16 * 1024,
    { "30440220", "0220", "022100", "3045", "3081", "308200", "\n", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", "==", "=",
      " ", "2026-12-31", "2024-02-29", "2023-02-29", "9999-12-31" },
    Run,
};
