// Controls that the updater cannot read, through the runs: each holds the
// update back (nothing offered, nothing staged) and the log names the value.
// A rollout binds only the silent runs, so the wizard still offers through
// an unreadable one; a minimum Windows version binds every run, and the
// wizard reports such a list as one it cannot use.
#include "ControlRuns.h"
#include <gtest/gtest.h>

using namespace testsupport;
using namespace controls;

namespace {
struct MalformedControl {
    const char* attributes;   // of the list's root
    const char* logged;       // what the log says of it; null: readable, offered
    bool bWizardOffers;
};

const char kHeldBack[] = "the update is held back";
}

TEST(MalformedControls, EachHoldsTheUpdateBackAndIsLogged)
{
    const MalformedControl cases[] = {
        // Readable: a rollout that has run its days, an old enough Windows.
        { "published=\"2020-01-01\" rollout-days=\"30\" min-windows=\"5.1\"", nullptr, true },
        { "published=\"2020-01-01\" rollout-days=\"abc\"", "rollout-days \"abc\"", true },
        { "published=\"2020-01-01\" rollout-days=\"0\"", "rollout-days \"0\"", true },
        { "published=\"2020-01-01\" rollout-days=\"31\"", "rollout-days \"31\"", true },
        { "published=\"2020-01-01\" rollout-days=\"-1\"", "rollout-days \"-1\"", true },
        { "published=\"2020-01-01\" rollout-days=\"7.5\"", "rollout-days \"7.5\"", true },
        { "published=\"2020-01-01\" rollout-days=\" 5\"", "rollout-days \" 5\"", true },
        { "published=\"2020-01-01\" rollout-days=\"\"", "rollout-days \"\"", true },
        { "published=\"garbage\" rollout-days=\"5\"", "published \"garbage\"", true },
        { "published=\"2026-02-30\" rollout-days=\"5\"", "published \"2026-02-30\"", true },
        { "published=\"\" rollout-days=\"5\"", "published \"\"", true },
        { "rollout-days=\"5\"", "published \"\"", true },
        { "min-windows=\"6\"", "min-windows \"6\"", false },
        { "min-windows=\"garbage\"", "min-windows \"garbage\"", false },
        { "min-windows=\"-1.0\"", "min-windows \"-1.0\"", false },
        { "min-windows=\"\"", "min-windows \"\"", false },
    };
    for (const MalformedControl& c : cases) {
        SCOPED_TRACE(c.attributes);
        const bool bReadable = c.logged == nullptr;
        UpdateScenario s;
        OfferChangedFile(s, c.attributes);
        EXPECT_EQ(bReadable ? 1u : 0u, RunCheck(s));
        const std::string log = Log(s);
        if (!bReadable) {
            const size_t nAt = log.find(c.logged);
            EXPECT_NE(std::string::npos, nAt) << log;
            EXPECT_NE(std::string::npos, log.find(kHeldBack, nAt)) << log;
        }

        const WizardOutcome wizard = RunWizardCheck(s);
        EXPECT_TRUE(wizard.bSheet);
        if (c.bWizardOffers) {
            EXPECT_EQ(L"New version: 1.1.0", wizard.status);
            EXPECT_EQ(L"", wizard.dialogTitle);
        } else {
            EXPECT_EQ(L"Can't download file!", wizard.dialogTitle) << "as a list it cannot use";
            EXPECT_NE(L"New version: 1.1.0", wizard.status);
        }
        EXPECT_EQ(0u, wizard.dwExitCode);

        // The background download fails as for a list it cannot use, and
        // stages nothing.
        EXPECT_EQ(bReadable ? 1u : 2u, RunProgram(s.Updater(), L"/download", s.Install()));
        EXPECT_EQ(bReadable ? s.InstallPath(L"\\update") : L"<absent>", s.Setting(L"update-cache"));
        if (!bReadable) {
            EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
        }
    }
}
