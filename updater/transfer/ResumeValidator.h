// CResumeValidator: what the first whole answer said about its body, so that
// a later request for the rest gets the rest of that same body or the whole
// body again, never the tail of another file. The rest is asked for at the
// URL that answered (after redirections), with "If-Range" naming the body
// (its strong ETag, else its Last-Modified); a Content-Range whose total is
// not the first answer's length is another body.
#pragma once
#include "AfxString.h"
#include "InternetHandles.h"

class CResumeValidator {
public:
    // Taken from an answer that carries the whole body: strRequested is the
    // URL asked for, strAnswered the one that answered after redirections.
    void Take(CHttpFile& file, const CString& strRequested, const CString& strAnswered, ULONGLONG nLength);

    // Where the rest of strRequested's body is asked for.
    CString ResumeUrl(const CString& strRequested) const;
    // The header lines of a request for the body from nOffset on.
    CString RangeHeaders(ULONGLONG nOffset) const;
    // True when a range's total (from Content-Range) can be of the first
    // answer's body: its length, or any when none was taken.
    bool FitsLength(ULONGLONG nTotal) const { return !m_bTaken || nTotal == m_nLength; }
    ULONGLONG GetLength() const { return m_nLength; }

private:
    bool m_bTaken = false;
    CString m_strRequested;
    CString m_strAnswered;
    CString m_strValidator;   // for If-Range; empty when the answer named none
    ULONGLONG m_nLength = 0;
};
