/*
 * Compares a received file's digests with those its list item carries, SHA-1 before SHA-256, and
 * stops with a log line at the first that differs.
 */
#include "ReceivedFile.h"
#include "DiagnosticLog.h"
#include "Fingerprint.h"

namespace {
bool Refuse(const UpdateItem& item, const wchar_t* pszDigest)
{
    LogLine(L"download: " + item.m_strPath + L" arrived with another " + pszDigest + L" than listed");
    return false;
}
}

bool HasListedContents(const UpdateItem& item, const CString& strFile, const CString& strFingerprint,
                       const CString& strSha256)
{
    if (!item.m_strFingerprint.IsEmpty()) {
        const CString strActual = strFingerprint.IsEmpty() ? GetFileFingerprint(strFile) : strFingerprint;
        // A digest still empty after the fallback counts as a mismatch, so a file that yields none
        // is refused.
        if (strActual.IsEmpty() || strActual.CompareNoCase(item.m_strFingerprint) != 0) return Refuse(item, L"SHA-1");
    }
    if (!item.m_strSha256.IsEmpty()) {
        const CString strActual = strSha256.IsEmpty() ? GetFileSha256(strFile) : strSha256;
        if (strActual.IsEmpty() || strActual.CompareNoCase(item.m_strSha256) != 0) return Refuse(item, L"SHA-256");
    }
    return true;
}
