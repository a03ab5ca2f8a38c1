// Servers that misbehave: bytes that are not HTTP, no answer at all, and a
// body cut off before its declared end, for the update list and for a file.
// The wizard reports each one, closes, and leaves nothing to be installed.
#include "FaultScenario.h"
#include <gtest/gtest.h>

using namespace testsupport;
using namespace faults;

namespace {
const std::string kBigFile(300000, 'n');

struct ServerFault {
    const char* what;
    const char* rules;
    int nPage;                 // where the fault shows: check or download page
    const wchar_t* title;      // of the error dialog
    bool bWaitsForTimeout;     // the report comes only once the 3000 ms time-out has passed
};
}

TEST(BadServer, EachFaultIsReportedAndNothingIsLeftToInstall)
{
    const ServerFault faults[] = {
        { "garbage instead of the list", R"({"updatelist.xml": {"garbage": true}})", kPageCheck,
          L"Can't download file!", false },
        { "no answer to the list", R"({"updatelist.xml": {"never_answer": true, "hold_ms": 60000}})", kPageCheck,
          L"Can't connect to server!", true },
        { "the list cut off mid-body", R"({"updatelist.xml": {"short_by": 200}})", kPageCheck,
          L"Can't download file!", false },
        { "garbage instead of a file", R"({"big.dat": {"garbage": true}})", kPageDownload,
          L"Can't download file!", false },
        { "no answer for a file", R"({"big.dat": {"never_answer": true, "hold_ms": 60000}})", kPageDownload,
          L"Can't download file!", true },
        { "a file cut off mid-body", R"({"big.dat": {"short_by": 100000}})", kPageDownload,
          L"Can't download file!", false },
    };
    for (const ServerFault& f : faults) {
        SCOPED_TRACE(f.what);
        UpdateScenario s;
        s.Installed(L"\\quillora.dat", "1.0.0 data");
        s.Installed(L"\\big.dat", "1.0.0 big");
        s.Offer("1.1.0", {}, { { L"\\quillora.dat", "1.1.0 data" }, { L"\\big.dat", kBigFile } });
        s.Server().WriteRules(f.rules);

        WizardRun wizard(s.Updater(), s.Install(), f.nPage);
        ASSERT_TRUE(wizard.hSheet);
        MessageDialog error = WaitForMessageDialog(wizard.process.Id(), L"Error", 20000);
        DWORD dwReported = GetTickCount() - wizard.dwNextPressed;
        ASSERT_TRUE(error.hWnd);
        EXPECT_EQ(f.nPage, CurrentPageIndex(wizard.hSheet));
        EXPECT_EQ(f.title, error.title);
        std::printf("%s: reported after %lu ms\n", f.what, dwReported);
        if (f.bWaitsForTimeout) {
            EXPECT_GE(dwReported, 2900u);
            EXPECT_LT(dwReported, 9000u) << "the 3000 ms time-outs hold";
        }
        PressButton(error.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.process.Wait(5000)) << "closes without asking";

        EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
        EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
        EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\big.dat"))) << "nothing half-written is staged";
        EXPECT_EQ("1.0.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
        EXPECT_EQ("1.0.0 big", ReadFile(s.InstallPath(L"\\big.dat")));
    }
}
