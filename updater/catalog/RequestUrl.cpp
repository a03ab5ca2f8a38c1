#include "RequestUrl.h"
#include <cstdlib>
#include <vector>

namespace {

bool IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

bool IsPrintableAscii(unsigned char c)
{
    return c >= 0x20 && c <= 0x7E;
}

// The UTF-8 bytes of the text, each kept as it stands or percent-encoded.
CString PercentEncode(const CString& strText, bool (*pfnKeep)(unsigned char))
{
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, strText, strText.GetLength(), nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) return strText;
    std::vector<char> utf8(static_cast<size_t>(nBytes));
    WideCharToMultiByte(CP_UTF8, 0, strText, strText.GetLength(), utf8.data(), nBytes, nullptr, nullptr);
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    CString strEncoded;
    for (char byte : utf8) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (pfnKeep(c)) {
            strEncoded += static_cast<wchar_t>(c);
            continue;
        }
        const wchar_t szEscape[] = { L'%', kHex[c >> 4], kHex[c & 0x0F], 0 };
        strEncoded += szEscape;
    }
    return strEncoded;
}

bool KeepInObjectPath(unsigned char c)
{
    return IsPrintableAscii(c);
}

bool KeepInItemPath(unsigned char c)
{
    return IsUnreserved(c) || c == '/';
}

// The object path as it goes on the wire: printable ASCII as it stands (a
// URL may hold escapes already), any other character as the
// percent-encoded bytes of its UTF-8 form (WinINet would send the ANSI code
// page's bytes, or question marks).
CString EncodeObjectPath(const CString& strObject)
{
    for (int i = 0; i < strObject.GetLength(); ++i) {
        if (strObject[i] < 0x20 || strObject[i] > 0x7E) return PercentEncode(strObject, KeepInObjectPath);
    }
    return strObject;
}

struct CrackedUrl {
    INTERNET_SCHEME nScheme = INTERNET_SCHEME_UNKNOWN;
    CString strHost;
    CString strUser;
    CString strPassword;
    INTERNET_PORT nPort = 0;
    CString strPath;
    CString strExtra;
};

// Only what may be requested reaches InternetCrackUrlW: the reader of
// Wine 8 overruns its stack on a "file:" URL of a few hundred characters,
// and a server's redirect can send any text here.
bool IsHttpUrl(const CString& strURL)
{
    return strURL.Left(7).CompareNoCase(L"http://") == 0 || strURL.Left(8).CompareNoCase(L"https://") == 0;
}

bool Crack(const CString& strURL, CrackedUrl& cracked)
{
    if (!IsHttpUrl(strURL)) return false;
    const DWORD nLength = static_cast<DWORD>(strURL.GetLength()) + 1;
    std::vector<wchar_t> host(nLength), user(nLength), password(nLength), path(nLength), extra(nLength);
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = nLength;
    parts.lpszUserName = user.data();
    parts.dwUserNameLength = nLength;
    parts.lpszPassword = password.data();
    parts.dwPasswordLength = nLength;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = nLength;
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = nLength;
    if (!InternetCrackUrlW(strURL, 0, 0, &parts)) return false;
    cracked.nScheme = parts.nScheme;
    cracked.strHost = CString(host.data(), static_cast<int>(parts.dwHostNameLength));
    cracked.strUser = CString(user.data(), static_cast<int>(parts.dwUserNameLength));
    cracked.strPassword = CString(password.data(), static_cast<int>(parts.dwPasswordLength));
    cracked.nPort = parts.nPort;
    cracked.strPath = CString(path.data(), static_cast<int>(parts.dwUrlPathLength));
    cracked.strExtra = CString(extra.data(), static_cast<int>(parts.dwExtraInfoLength));
    return true;
}

// Where the scheme's "//" part begins and ends: the text up to the first
// "/", "?" or "#" after it, as the URL's grammar has it.
bool FindAuthority(const CString& strURL, int& nStart, int& nEnd)
{
    const int nScheme = strURL.Find(L"://");
    if (nScheme < 0) return false;
    nStart = nScheme + 3;
    nEnd = strURL.GetLength();
    for (int i = nStart; i < strURL.GetLength(); ++i) {
        if (strURL[i] == L'/' || strURL[i] == L'?' || strURL[i] == L'#') {
            nEnd = i;
            break;
        }
    }
    return true;
}

// The server part as written, without the user name and password that
// end at its last "@".
CString WrittenServer(const CString& strURL)
{
    int nStart = 0, nEnd = 0;
    if (!FindAuthority(strURL, nStart, nEnd)) return CString();
    const CString strAuthority = strURL.Mid(nStart, nEnd - nStart);
    return strAuthority.Mid(strAuthority.ReverseFind(L'@') + 1);
}

// True when WinINet reads the server and port as they are written: then
// nothing of a user name or password reaches the server's name, the port
// or the path.
bool ReadsAsWritten(const CString& strURL, const CrackedUrl& cracked)
{
    CString strHost = WrittenServer(strURL);
    const int nColon = strHost.ReverseFind(L':');
    if (nColon > strHost.ReverseFind(L']')) {
        const CString strPort = strHost.Mid(nColon + 1);
        if (strPort.GetLength() > 5) return false;
        for (int i = 0; i < strPort.GetLength(); ++i) {
            if (strPort[i] < L'0' || strPort[i] > L'9') return false;
        }
        if (!strPort.IsEmpty() && _wtoi(strPort) != cracked.nPort) return false;
        strHost = strHost.Left(nColon);
    }
    return strHost.CompareNoCase(cracked.strHost) == 0 || strHost.CompareNoCase(L"[" + cracked.strHost + L"]") == 0;
}

// "?…" in the place of the query (and of a fragment).
CString WithoutQuery(const CString& strURL)
{
    for (int i = 0; i < strURL.GetLength(); ++i) {
        if (strURL[i] == L'?' || strURL[i] == L'#') return strURL.Left(i) + L"?\u2026";
    }
    return strURL;
}

} // namespace

bool ReadRequestUrl(const CString& strURL, RequestUrl& url)
{
    CrackedUrl cracked;
    if (!Crack(strURL, cracked)) return false;
    if (cracked.nScheme != INTERNET_SCHEME_HTTP && cracked.nScheme != INTERNET_SCHEME_HTTPS) return false;
    if (cracked.strHost.IsEmpty() || !ReadsAsWritten(strURL, cracked)) return false;
    url.bSecure = cracked.nScheme == INTERNET_SCHEME_HTTPS;
    url.strServer = cracked.strHost;
    url.nPort = cracked.nPort;
    url.strObject = EncodeObjectPath(cracked.strPath + cracked.strExtra);
    if (url.strObject.IsEmpty()) url.strObject = L"/";
    return true;
}

CString UrlForLog(const CString& strURL)
{
    int nStart = 0, nEnd = 0;
    if (!FindAuthority(strURL, nStart, nEnd)) return WithoutQuery(strURL);
    CrackedUrl cracked;
    if (Crack(strURL, cracked) && ReadsAsWritten(strURL, cracked)) {
        // The user name and password end at the server part's last "@".
        const int nAt = strURL.Mid(nStart, nEnd - nStart).ReverseFind(L'@');
        return WithoutQuery(strURL.Left(nStart) + strURL.Mid(nStart + nAt + 1));
    }
    // Read otherwise than written: a password may hold any of "/?#@", so
    // all up to the URL's last "@" may be part of it.
    const int nLastAt = strURL.ReverseFind(L'@');
    return WithoutQuery(nLastAt < nStart ? strURL : strURL.Left(nStart) + strURL.Mid(nLastAt + 1));
}

CString ItemPathForUrl(const CString& strItemPath)
{
    CString strPath = strItemPath.Left(1) == L"\\" ? strItemPath.Mid(1) : strItemPath;
    strPath.Replace(L'\\', L'/');
    return PercentEncode(strPath, KeepInItemPath);
}
