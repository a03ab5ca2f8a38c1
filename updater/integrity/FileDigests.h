// The digests of a file's bytes computed as they pass by once: the SHA-1
// fingerprint always, the SHA-256 when asked for. A large block may be
// digested on helper threads while its caller writes it (BeginUpdate), the
// SHA-1 and the SHA-256 side by side; small ones are digested at once.
#pragma once
#include "AfxString.h"
#include "DigestWorker.h"
#include "Sha1.h"
#include "Sha256.h"
#include <memory>

class CFileDigests {
public:
    // Blocks from this size on go to the helper threads.
    static const size_t kAsideBytes = 128 * 1024;

    CFileDigests() = default;
    ~CFileDigests();
    CFileDigests(const CFileDigests&) = delete;
    CFileDigests& operator=(const CFileDigests&) = delete;

    void Update(const void* pData, size_t nLength)
    {
        BeginUpdate(pData, nLength);
        FinishUpdate();
    }
    // Starts digesting the bytes, which stay valid and unchanged until
    // FinishUpdate returns; one block at a time.
    void BeginUpdate(const void* pData, size_t nLength);
    // Returns once the block begun is in every digest.
    void FinishUpdate();
    // Starts over, for bytes from the first one again.
    void Reset()
    {
        FinishUpdate();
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
    CDigestWorker& Sha1Worker();
    CDigestWorker& Sha256Worker();

    CSha1 m_sha1;
    CSha256 m_sha256;
    bool m_bSha256 = false;
    std::unique_ptr<CDigestWorker> m_pSha1Worker;
    std::unique_ptr<CDigestWorker> m_pSha256Worker;
    bool m_bSha1Aside = false;     // a block is with the SHA-1 worker
    bool m_bSha256Aside = false;   // and with the SHA-256 worker
};
