/*
 * Turns the number left by a failed request into English text. Two lookup functions, one for HTTP
 * statuses and one for WinINet errors, return a string literal, or null for a number they have no
 * wording for. The functions below them handle that null, so callers get a usable sentence for
 * unlisted numbers too. Nothing here keeps state between calls, and the literals need no freeing.
 */
#include "TransferFailure.h"
#include <wininet.h>

namespace {
// Not named by every wininet.h: the platform's code for a secure channel
// that failed (a handshake refused or broken).
const DWORD kSecureFailure = 12175;

const wchar_t* StatusMeaning(DWORD dwStatus)
{
    switch (dwStatus) {
    case 400: return L"it refused the request as malformed";
    case 401: return L"it wants a user name and password";
    case 403: return L"it forbids access to that URL";
    case 404: return L"it has no file at that URL";
    case 407: return L"a proxy on the way wants a user name and password";
    case 410: return L"the file at that URL is gone";
    case 416: return L"it refused the range asked for";
    }
    // The codes named above have already returned, so these ranges catch the rest: 503 reads as a
    // failure to answer and 302 as a redirection, while 418 falls through to null.
    if (dwStatus >= 500 && dwStatus <= 599) return L"it failed to answer";
    if (dwStatus >= 300 && dwStatus <= 399) return L"a redirection that cannot be followed";
    return nullptr;
}

const wchar_t* ErrorMeaning(DWORD dwError)
{
    switch (dwError) {
    case ERROR_INTERNET_TIMEOUT: return L"the server cannot be reached: no answer within the time-out";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return L"the server cannot be reached: its name is not known";
    case ERROR_INTERNET_CANNOT_CONNECT: return L"the server cannot be reached: the connection was refused";
    case ERROR_INTERNET_CONNECTION_ABORTED: return L"the server closed the connection without an answer";
    case ERROR_INTERNET_CONNECTION_RESET: return L"the connection was reset without an answer";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: return L"the server's answer is not HTTP";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID: return L"the server's certificate has expired or is not yet valid";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID: return L"the server's certificate is issued for another host name";
    case ERROR_INTERNET_INVALID_CA: return L"the server's certificate is not from a trusted authority";
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED: return L"the revocation of the server's certificate cannot be checked";
    case ERROR_INTERNET_SEC_CERT_REVOKED: return L"the server's certificate has been revoked";
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_ERRORS: return L"the server's certificate is not valid";
    // The two labels must keep different values, since a duplicate case does not compile.
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case kSecureFailure: return L"the secure connection failed: no TLS version or cipher that both sides accept, or a broken handshake";
    }
    return nullptr;
}
}

CString DescribeStatus(DWORD dwStatus)
{
    CString strText;
    const wchar_t* pszMeaning = StatusMeaning(dwStatus);
    // The number is kept beside the meaning; without one it stands alone, as in "the server
    // answered 418".
    if (pszMeaning) strText.Format(L"the server answered %lu: %s", dwStatus, pszMeaning);
    else strText.Format(L"the server answered %lu", dwStatus);
    return strText;
}

CString InternetErrorMeaning(DWORD dwError)
{
    const wchar_t* pszMeaning = ErrorMeaning(dwError);
    return pszMeaning ? pszMeaning : L"the server cannot be reached";
}

CString DescribeInternetError(DWORD dwError)
{
    CString strText;
    // Format takes variable arguments, so it is given a plain pointer; the temporary string behind
    // it lives until the call ends.
    strText.Format(L"%s (error %lu)", InternetErrorMeaning(dwError).GetString(), dwError);
    return strText;
}
