// URLs: the base URL split as a request reads it and shown in the log, an
// item's path percent-encoded and joined to it. Input: the URL, a line
// feed, the item path.
#include "FuzzTarget.h"
#include "RequestUrl.h"
#include <cstdlib>

namespace {
bool IsEncodedPath(const CString& strPath)
{
    for (int i = 0; i < strPath.GetLength(); ++i) {
        const wchar_t ch = strPath[i];
        const bool bKept = (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z') || (ch >= L'0' && ch <= L'9') ||
                           ch == L'-' || ch == L'.' || ch == L'_' || ch == L'~' || ch == L'/';
        if (bKept) continue;
        if (ch != L'%' || i + 2 >= strPath.GetLength()) return false;
        for (int k = 1; k <= 2; ++k) {
            const wchar_t h = strPath[i + k];
            if (!((h >= L'0' && h <= L'9') || (h >= L'A' && h <= L'F'))) return false;
        }
        i += 2;
    }
    return true;
}

void Run(const std::string& input)
{
    CFuzzInput parts(input);
    const CString strBase = FuzzWide(parts.Line());
    const CString strItemPath = FuzzWide(parts.Rest());
    RequestUrl url;
    if (ReadRequestUrl(strBase, url)) {
        if (url.strServer.IsEmpty() || url.strObject.IsEmpty()) abort();
        for (int i = 0; i < url.strObject.GetLength(); ++i) {
            if (url.strObject[i] < 0x20 || url.strObject[i] > 0x7E) abort();   // as it goes on the wire
        }
    }
    UrlForLog(strBase);
    const CString strPath = ItemPathForUrl(strItemPath);
    if (!IsEncodedPath(strPath) && strPath != strItemPath) abort();
    const CString strJoined = strBase + strPath;
    RequestUrl joined;
    ReadRequestUrl(strJoined, joined);
    UrlForLog(strJoined);
}
}

extern const FuzzTarget g_urlTarget = {
    "url", 8 * 1024,
    { "http://", "https://", "ftp://", "file:///", "://", "@", ":", "#", "?", "%", "%2F", "%00", "[::1]", "127.0.0.1",
      ":65535", ":65536", ":0", "user:pa/ss@", "\\", "/", "\n", "\xE2\x80\xA6", "\xED\xA0\x80", "\xEF\xBF\xBF" },
    Run,
};
