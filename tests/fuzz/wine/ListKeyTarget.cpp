// The publisher's reader of a list key from outside: the record a server
// folder serves as updatelist.key (fetched by --verify), and a --list-key
// file, one line of base64 or the PEM of a public key.
#include "FuzzTarget.h"
#include "ListKeyRecord.h"
#include "ListSignature.h"
#include <cstdlib>

namespace {
void Run(const std::string& input)
{
    CString strKey;
    if (!ReadListKeyText(input, strKey)) return;
    // What it takes is a key the updater's own check would take.
    if (input.size() > kMaxListKeyTextBytes || !IsP256PublicKeyText(strKey)) abort();
    for (int i = 0; i < strKey.GetLength(); ++i) {
        if (strKey[i] <= L' ' || strKey[i] > L'~') abort();
    }
}
}

extern const FuzzTarget g_listKeyTarget = {
    "listkey", 8 * 1024,
    { "-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", "=", "==",
      "\r\n", "\n", " ", "\t", "\x80", "+/" },
    Run,
};
