// Signs the bytes of an update list with a P-256 key (CNG): the DER
// ECDSA-Sig-Value over their SHA-256, exactly as "openssl dgst -sha256
// -sign" writes it.
#pragma once
#include "SigningKey.h"

bool SignListBytes(const SigningKey& key, const std::string& list, std::string& signature, CString& strProblem);
