/*
 * Feeds each block to the SHA-1 and, when asked for, the SHA-256, either on the calling thread or
 * through workers created on first use. BeginUpdate notes in the two aside flags which digests are
 * still out, and FinishUpdate waits for just those. The text functions call it first, so Final
 * does not run beside an update.
 */
#include "FileDigests.h"
#include "Fingerprint.h"

CFileDigests::~CFileDigests()
{
    FinishUpdate();
}

CDigestWorker& CFileDigests::Sha1Worker()
{
    if (!m_pSha1Worker)
        m_pSha1Worker.reset(new CDigestWorker([this](const void* p, size_t n) { m_sha1.Update(p, n); }));
    return *m_pSha1Worker;
}

CDigestWorker& CFileDigests::Sha256Worker()
{
    if (!m_pSha256Worker)
        m_pSha256Worker.reset(new CDigestWorker([this](const void* p, size_t n) { m_sha256.Update(p, n); }));
    return *m_pSha256Worker;
}

void CFileDigests::BeginUpdate(const void* pData, size_t nLength)
{
    FinishUpdate();
    // A thread's hand-off costs more than a small block's digest.
    const bool bAside = nLength >= kAsideBytes;
    m_bSha1Aside = bAside && Sha1Worker().Post(pData, nLength);
    // A Post that could not start its thread leaves the flag false, so the block is digested here
    // instead.
    if (!m_bSha1Aside) m_sha1.Update(pData, nLength);
    if (!m_bSha256) return;
    m_bSha256Aside = bAside && Sha256Worker().Post(pData, nLength);
    if (!m_bSha256Aside) m_sha256.Update(pData, nLength);
}

void CFileDigests::FinishUpdate()
{
    if (m_bSha1Aside) m_pSha1Worker->Wait();
    if (m_bSha256Aside) m_pSha256Worker->Wait();
    m_bSha1Aside = m_bSha256Aside = false;
}

CString CFileDigests::FingerprintText()
{
    FinishUpdate();
    unsigned char digest[CSha1::DigestSize];
    m_sha1.Final(digest);
    return DigestToText(digest);
}

CString CFileDigests::Sha256Text()
{
    FinishUpdate();
    if (!m_bSha256) return CString();
    unsigned char digest[CSha256::DigestSize];
    m_sha256.Final(digest);
    return Sha256ToText(digest);
}
