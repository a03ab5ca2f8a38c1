// A release that needs a newer Windows, against the version Wine reports to
// the updater (set for Updater.exe in the prefix, put back afterwards): an
// older Windows is offered nothing and the wizard says why; a newer one is
// offered the update.
#include "ControlRuns.h"
#include "MachineRegistry.h"
#include <gtest/gtest.h>

using namespace testsupport;
using namespace controls;

TEST(MinimumWindows, AnOlderAndANewerReportedVersion)
{
    struct Case {
        const wchar_t* wineVersion;
        const char* reported;     // as the log's start line names it
        const char* minWindows;
        bool bOffered;
        const wchar_t* message;   // when not offered
    } cases[] = {
        { L"win7", "Windows 6.1", "6.2", false, L"This update needs Windows 6.2 or later." },
        { L"win81", "Windows 6.3", "6.2", true, L"" },
        { L"win10", "Windows 10", "6.2", true, L"" },
        { L"win81", "Windows 6.3", "10.0", false, L"This update needs Windows 10 or later." },
    };
    CReportedWindows windows;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reported) + ", the release needs " + c.minWindows);
        windows.Set(c.wineVersion);
        UpdateScenario s;
        OfferChangedFile(s, std::string("min-windows=\"") + c.minWindows + "\"");
        EXPECT_EQ(c.bOffered ? 1u : 0u, RunCheck(s));
        const std::string log = Log(s);
        EXPECT_NE(std::string::npos, log.find(std::string(", ") + c.reported + "\r\n")) << "the version as reported\n" << log;

        const WizardOutcome wizard = RunWizardCheck(s);
        EXPECT_TRUE(wizard.bSheet);
        if (c.bOffered) {
            EXPECT_EQ(L"New version: 1.1.0", wizard.status);
            EXPECT_EQ(L"", wizard.dialogTitle);
        } else {
            EXPECT_EQ(L"Quillora Update", wizard.dialogTitle);
            EXPECT_EQ(c.message, wizard.dialogContent);
            EXPECT_EQ(L"No new version", wizard.status) << "it ends as when no new version is offered";
            EXPECT_TRUE(wizard.bFinishOnly);
        }
        EXPECT_EQ(0u, wizard.dwExitCode);
        EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
    }
}
