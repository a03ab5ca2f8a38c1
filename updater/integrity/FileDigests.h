// The digests of a file's bytes computed as they pass by once: the SHA-1
// fingerprint always, the SHA-256 when asked for.
#pragma once
#include "AfxString.h"
#include "Sha1.h"
#include "Sha256.h"

class CFileDigests {
public:
    void Update(const void* pData, size_t nLength)
    {
        m_sha1.Update(pData, nLength);
        if (m_bSha256) m_sha256.Update(pData, nLength);
    }
    // Starts over, for bytes from the first one again.
    void Reset()
    {
        m_sha1.Reset();
        m_sha256.Reset();
    }
    // Also the SHA-256, from the next byte on; set before the first.
    void ComputeSha256() { m_bSha256 = true; }

    // The texts of the bytes so far; each starts its digest over.
    CString FingerprintText();
    // Empty when the SHA-256 was not asked for.
    CString Sha256Text();

private:
    CSha1 m_sha1;
    CSha256 m_sha256;
    bool m_bSha256 = false;
};
