#include "Fingerprint.h"
#include "AfxFile.h"
#include "Sha1.h"
#include <vector>

namespace {
const UINT kBlockBytes = 16000;
}

CString DigestToText(const unsigned char digest[20])
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    wchar_t szText[41];
    for (int i = 0; i < 20; ++i) {
        szText[2 * i] = kDigits[digest[i] >> 4];
        szText[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    szText[40] = L'\0';
    return CString(szText);
}

CString GetFileFingerprint(const CString& strPath, const std::atomic<bool>* pStop)
{
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyNone | CFile::typeBinary)) return CString();

    std::vector<unsigned char> buffer(kBlockBytes);
    CSha1 sha1;
    try {
        for (;;) {
            if (pStop && *pStop) return CString();
            UINT nRead = file.Read(buffer.data(), kBlockBytes);
            if (nRead > 0) sha1.Update(buffer.data(), nRead);
            if (nRead < kBlockBytes) break;
        }
    } catch (const CFileException&) {
        // A digest of part of the file must not pass for the whole file's.
        return CString();
    }
    file.Close();

    unsigned char digest[CSha1::DigestSize];
    sha1.Final(digest);
    return DigestToText(digest);
}
