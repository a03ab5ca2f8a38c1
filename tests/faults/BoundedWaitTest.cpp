// Servers that would keep the wizard waiting for ever: a list that redirects
// to itself, an HTTPS server that never answers the handshake, and a list
// that declares four gigabytes and never ends. Each is reported within a few
// seconds, and nothing of it is left on disk.
#include "FaultScenario.h"
#include <gtest/gtest.h>

using namespace testsupport;
using namespace faults;

namespace {
struct EndlessCase {
    const char* what;
    const char* rules;
    bool bStallPort;           // the base URL points at the silent port, over HTTPS
    const wchar_t* title;
    DWORD dwWithinMs;
};
}

TEST(BoundedWaits, EachIsReportedWithinSecondsAndLeavesNoList)
{
    const EndlessCase cases[] = {
        { "a list that redirects to itself", R"({"updatelist.xml": {"redirect": "updatelist.xml"}})", false,
          L"Can't connect to server!", 3000 },
        { "an HTTPS handshake that never comes", "{}", true, L"Can't connect to server!", 6000 },
        { "a list of four gigabytes that never ends", R"({"updatelist.xml": {"endless_length": 4000000000}})", false,
          L"Can't download file!", 3000 },
    };
    for (const EndlessCase& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        s.Offer("1.1.0", {}, { { L"\\a.dll", "new a" } });
        s.Server().WriteRules(c.rules);
        if (c.bStallPort) {
            std::wstring url = L"https://127.0.0.1:" + std::to_wstring(TestServerStallPort()) + L"/" + s.Server().Name() + L"/";
            WriteIni(s.Install(), L"UpdateURL", url.c_str());
        }
        WizardRun wizard(s.Updater(), s.Install(), kPageCheck);
        ASSERT_TRUE(wizard.hSheet);
        MessageDialog error = WaitForMessageDialog(wizard.process.Id(), L"Error", 20000);
        DWORD dwReported = GetTickCount() - wizard.dwNextPressed;
        ASSERT_TRUE(error.hWnd);
        EXPECT_EQ(c.title, error.title);
        EXPECT_LT(dwReported, c.dwWithinMs);
        std::printf("%s: reported after %lu ms\n", c.what, dwReported);
        PressButton(error.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.process.Wait(5000));
        EXPECT_TRUE(s.ListFilesLeft().empty());
        EXPECT_LE(s.Requests().size(), 11u) << "at most ten redirections are followed";
    }
}
