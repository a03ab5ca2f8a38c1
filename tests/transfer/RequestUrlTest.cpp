// URLs as the requests read them and as the log shows them.
#include "RequestUrl.h"
#include <gtest/gtest.h>

namespace {
std::string Narrow(const CString& str)
{
    const std::wstring text(str.GetString());
    return std::string(text.begin(), text.end());
}
}

// A password may hold any character; the log shows none of it, and a URL
// that WinINet would read with part of the password as its server, port or
// path is not requested at all.
TEST(RequestUrl, TheLogShowsNoPasswordAndNoQuery)
{
    const struct {
        const wchar_t* url;
        const wchar_t* logged;
        bool bRequested;
    } cases[] = {
        { L"http://127.0.0.1:8080/updates/", L"http://127.0.0.1:8080/updates/", true },
        { L"http://user:secret@127.0.0.1/updates/", L"http://127.0.0.1/updates/", true },
        { L"http://alice:se#cretB@127.0.0.1:8080/s/", L"http://127.0.0.1:8080/s/", false },
        { L"http://alice:se?cret@127.0.0.1:8080/s/", L"http://127.0.0.1:8080/s/", false },
        { L"http://alice:se/cret@127.0.0.1:8080/s/", L"http://127.0.0.1:8080/s/", false },
        { L"http://alice:se@cret@127.0.0.1:8080/s/", L"http://127.0.0.1:8080/s/", false },
        { L"https://cdn.example/f/quillora.dat?token=sesame&expires=9", L"https://cdn.example/f/quillora.dat?\u2026", true },
        { L"https://host/x?mail=c@d", L"https://host/x?\u2026", true },
        { L"https://a:b@host/x#part", L"https://host/x?\u2026", true },
        { L"not a url", L"not a url", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        EXPECT_EQ(CString(c.logged), UrlForLog(c.url));
        RequestUrl url;
        EXPECT_EQ(c.bRequested, ReadRequestUrl(c.url, url));
        if (c.bRequested) {
            EXPECT_EQ(std::string::npos, Narrow(url.strServer).find("cret"));
        }
    }
}

// A redirect may name any scheme; none but http and https is read, and a
// long one of another scheme is refused without harm.
TEST(RequestUrl, OtherSchemesAreRefusedWhateverTheirLength)
{
    for (const wchar_t* pszScheme : { L"file:", L"file://", L"ftp://", L"FILE:" }) {
        const CString strURL = CString(pszScheme) + CString(L'a', 400);
        RequestUrl url;
        EXPECT_FALSE(ReadRequestUrl(strURL, url)) << Narrow(pszScheme);
        EXPECT_EQ(strURL, UrlForLog(strURL)) << Narrow(pszScheme);
    }
    RequestUrl url;
    EXPECT_TRUE(ReadRequestUrl(L"HTTPS://127.0.0.1/" + CString(L'a', 400), url));
}

TEST(RequestUrl, AnItemPathReachesTheServerAsItself)
{
    const struct {
        const wchar_t* item;
        const wchar_t* path;
    } cases[] = {
        { L"\\plugins\\layers.dll", L"plugins/layers.dll" },
        { L"\\a-b_c.d~e", L"a-b_c.d~e" },
        { L"\\dir\\100%.dat", L"dir/100%25.dat" },
        { L"\\a%41.dat", L"a%2541.dat" },
        { L"\\no#1.dat", L"no%231.dat" },
        { L"\\semi;colon.dat", L"semi%3Bcolon.dat" },
        { L"\\a b+c&d=e@f.dat", L"a%20b%2Bc%26d%3De%40f.dat" },
        { L"\\plugins\\caf\u00e9.dll", L"plugins/caf%C3%A9.dll" },
    };
    for (const auto& c : cases) EXPECT_EQ(CString(c.path), ItemPathForUrl(c.item)) << Narrow(c.item);
}
