// "/check" against settings and servers tried from outside: a base URL with
// a password holding URL characters, a download link with a token in its
// query, and an https list redirected to plain http. The answer is the one a
// user expects, and config\updater.log holds neither secret.
#include "UpdateScenario.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
DWORD RunCheck(const UpdateScenario& s)
{
    return RunProgram(s.Updater(), L"/check", s.Install(), 30000);
}

std::string Log(const UpdateScenario& s)
{
    return ReadFile(s.InstallPath(L"\\config\\updater.log"));
}

void OfferUpdate(const UpdateScenario& s)
{
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Offer("1.1.0", {}, { { L"\\quillora.dat", "1.1.0 data" } });
}
}

TEST(TransportLog, NoPartOfAPasswordInTheBaseUrlReachesTheLog)
{
    const struct {
        const wchar_t* password;
        DWORD dwAnswer;   // 0: the URL is refused, as WinINet would send it elsewhere
    } cases[] = {
        { L"secretB", 1 }, { L"se#cretB", 0 }, { L"se?cretB", 0 }, { L"se/cretB", 0 }, { L"se@cretB", 0 },
    };
    for (const auto& c : cases) {
        UpdateScenario s;
        const std::string password = Utf8(c.password);
        SCOPED_TRACE(password);
        OfferUpdate(s);
        std::wstring url = s.Server().HttpUrl();
        url.insert(url.find(L"//") + 2, std::wstring(L"alice:") + c.password + L"@");
        WriteIni(s.Install(), L"UpdateURL", url.c_str());
        EXPECT_EQ(c.dwAnswer, RunCheck(s));
        const std::string log = Log(s);
        EXPECT_NE(std::string::npos, log.find("start: /check")) << log;
        EXPECT_EQ(std::string::npos, log.find("cretB")) << log;
        EXPECT_EQ(std::string::npos, log.find("alice")) << log;
    }
}

TEST(TransportLog, AQueryStringIsLoggedAsAnEllipsis)
{
    UpdateScenario s;
    OfferUpdate(s);
    s.Server().WriteFile(L"signed/list.xml", ReadFile(s.Server().Path() + L"\\updatelist.xml"));
    s.Server().WriteRules(R"({"updatelist.xml": {"redirect": "signed/list.xml?token=sesame&expires=99"}})");
    EXPECT_EQ(1u, RunCheck(s));
    const std::string log = Log(s);
    EXPECT_NE(std::string::npos, log.find("/signed/list.xml?\xE2\x80\xA6: status 200")) << log;
    EXPECT_EQ(std::string::npos, log.find("sesame")) << log;
}

TEST(TransportLog, AnHttpsListRedirectedToPlainHttpIsRefusedAndLogged)
{
    UpdateScenario s;
    OfferUpdate(s);
    WriteIni(s.Install(), L"UpdateURL", s.Server().HttpsUrl().c_str());
    s.Server().WriteRules("{\"updatelist.xml\": {\"redirect\": \"" + Utf8(s.Server().HttpUrl(L"plain.xml")) + "\"}}");
    s.Server().WriteFile(L"plain.xml", ReadFile(s.Server().Path() + L"\\updatelist.xml"));
    EXPECT_EQ(0u, RunCheck(s));
    EXPECT_EQ(std::vector<std::string>{ "/updatelist.xml" }, s.Requests()) << "nothing is fetched over plain http";
    EXPECT_NE(std::string::npos, Log(s).find("is refused")) << Log(s);
}
