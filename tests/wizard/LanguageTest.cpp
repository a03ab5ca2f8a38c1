// One language as its users see it: this program runs in that language's
// locale (LC_ALL, set by its CTest test, which also names the language in
// QUILLORA_TEST_LANGUAGE), so the updater started from here does too. Every
// text is measured against its control, and every page is saved as
// build/screenshots/LANG-PAGE.png for people to look at.
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <commctrl.h>
#include <prsht.h>
#include <cstdlib>

using namespace testsupport;

namespace {
std::wstring TestLanguage()
{
    const wchar_t* pszLanguage = _wgetenv(L"QUILLORA_TEST_LANGUAGE");
    return pszLanguage ? pszLanguage : L"";
}

// A scenario offering one file, with the language set as a user would.
struct LanguageScenario {
    UpdateScenario s;
    explicit LanguageScenario(const std::wstring& language)
    {
        s.Offer("1.1.0", { "Faster brushes", "Layer groups" }, { { L"\\quillora.dat", "Quillora 1.1.0 data" } });
        WriteIni(s.Install(), L"Language", language.c_str());
    }
};
}

TEST(Languages, EveryTextFitsItsControlInTheLanguagesOwnSystem)
{
    const std::wstring language = TestLanguage();
    ASSERT_FALSE(language.empty()) << "run through CTest, which names the language";
    LanguageScenario scenario(language);
    CopyBuilt(L"wizard_probe.exe", scenario.s.Install());
    ASSERT_EQ(0u, RunProgram(scenario.s.InstallPath(L"\\wizard_probe.exe"), L"fit", scenario.s.Install(), 60000));
    const std::string report = ReadFile(scenario.s.InstallPath(L"\\probe-out.txt"));
    EXPECT_EQ(0u, report.find("checked=")) << report;
    EXPECT_GE(atoi(report.c_str() + 8), 40) << report;
    EXPECT_EQ(std::string::npos, report.find("misfit")) << report;
}

TEST(Languages, ScreenshotsOfEveryPage)
{
    const std::wstring language = TestLanguage();
    ASSERT_FALSE(language.empty()) << "run through CTest, which names the language";
    LanguageScenario scenario(language);
    Process wizard(scenario.s.Updater(), L"", scenario.s.Install());
    HWND hSheet = WaitForWizard(wizard.Id());
    ASSERT_TRUE(hSheet);
    const wchar_t* const kPages[] = { L"welcome", L"check", L"download", L"finish" };
    for (int nPage = 0; nPage < 4; ++nPage) {
        if (nPage > 0) {
            PressWizardButton(hSheet, PSBTN_NEXT);
            ASSERT_TRUE(WaitForPage(hSheet, nPage));
        }
        // The check page enables Next for the offered update, the download
        // page once the file has come.
        if (nPage == 1 || nPage == 2) ASSERT_TRUE(WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 15000));
        Sleep(400);
        EXPECT_FALSE(Screenshot::OfWindow(hSheet).SavePng(language + L"-" + kPages[nPage] + L".png").empty());
    }
    EXPECT_EQ(language == L"en", WindowText(hSheet) == L"Quillora Update") << "the title is in the language";
    WaitUntil([&] { return IsControlVisible(hSheet, kWizFinish); }, 2000);
    PressWizardButton(hSheet, PSBTN_FINISH);
    EXPECT_EQ(0u, wizard.Wait(10000));
}
