// The publisher's signing keys: P-256 key pairs made with the platform's CNG
// and kept as the PEM files that openssl writes and reads ("EC PRIVATE KEY",
// and "PRIVATE KEY" when reading), and the one-line public key text that the
// updater is given (base64 of the DER SubjectPublicKeyInfo).
#pragma once
#include "AfxString.h"
#include "ListSignature.h"
#include <string>

struct SigningKey {
    std::string m_d, m_x, m_y;   // private scalar and public point, 32 bytes each
    CString m_strPublicKey;      // base64 SubjectPublicKeyInfo
};

// Makes a key pair and writes its private key to strPath, a new file that
// only its owner may read. Fails when the file exists.
bool MakeSigningKey(const CString& strPath, SigningKey& key, CString& strProblem);

// Reads a PEM private key (SEC1 or PKCS#8, not encrypted, curve P-256, with
// its public point, as openssl writes them).
bool ReadSigningKey(const CString& strPath, SigningKey& key, CString& strProblem);

