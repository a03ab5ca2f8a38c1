#include "FileDigests.h"
#include "Fingerprint.h"

CString CFileDigests::FingerprintText()
{
    unsigned char digest[CSha1::DigestSize];
    m_sha1.Final(digest);
    return DigestToText(digest);
}

CString CFileDigests::Sha256Text()
{
    if (!m_bSha256) return CString();
    unsigned char digest[CSha256::DigestSize];
    m_sha256.Final(digest);
    return Sha256ToText(digest);
}
