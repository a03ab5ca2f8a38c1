#include "ResumeValidator.h"

namespace {
// A weak ETag ("W/...") may name another body of equal meaning; a range of
// it could splice two bodies, so If-Range takes only a strong one.
bool IsStrongETag(const CString& strETag)
{
    return strETag.GetLength() >= 2 && strETag[0] == L'"' && strETag[strETag.GetLength() - 1] == L'"';
}
}

void CResumeValidator::Take(CHttpFile& file, const CString& strRequested, const CString& strAnswered,
                            ULONGLONG nLength)
{
    m_bTaken = true;
    m_strRequested = strRequested;
    m_strAnswered = strAnswered;
    m_nLength = nLength;
    m_strValidator.Empty();
    CString strETag, strModified;
    if (file.QueryHeader(HTTP_QUERY_ETAG, strETag) && IsStrongETag(strETag)) m_strValidator = strETag;
    else if (file.QueryHeader(HTTP_QUERY_LAST_MODIFIED, strModified)) m_strValidator = strModified;
}

CString CResumeValidator::ResumeUrl(const CString& strRequested) const
{
    return m_bTaken && strRequested == m_strRequested ? m_strAnswered : strRequested;
}

CString CResumeValidator::RangeHeaders(ULONGLONG nOffset) const
{
    CString strHeaders;
    strHeaders.Format(L"Range: bytes=%I64u-\r\n", nOffset);
    if (m_bTaken && !m_strValidator.IsEmpty()) strHeaders += L"If-Range: " + m_strValidator + L"\r\n";
    return strHeaders;
}
