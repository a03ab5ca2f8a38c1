// The phased rollout through the runs: "/check" offers a release only once
// this install's day of it has come, the wizard always offers it; and the
// install's number is drawn once and kept, also across the finish page's
// settings writes.
#include "ControlRuns.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <prsht.h>

using namespace testsupport;
using namespace controls;

namespace {
// Today (UTC) less nDays, as YYYY-MM-DD.
std::string DaysAgo(int nDays)
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER n;
    n.LowPart = now.dwLowDateTime;
    n.HighPart = now.dwHighDateTime;
    n.QuadPart -= static_cast<ULONGLONG>(nDays) * 24 * 60 * 60 * 10000000ULL;
    const FILETIME then = { n.LowPart, n.HighPart };
    SYSTEMTIME date = {};
    FileTimeToSystemTime(&then, &date);
    char sz[16];
    wsprintfA(sz, "%04u-%02u-%02u", date.wYear, date.wMonth, date.wDay);
    return sz;
}

std::string Rollout(int nDaysAgo, int nRolloutDays)
{
    return "published=\"" + DaysAgo(nDaysAgo) + "\" rollout-days=\"" + std::to_string(nRolloutDays) + "\"";
}
}

TEST(Rollout, TheSilentCheckWaitsForThisInstallsDayTheWizardAlwaysOffers)
{
    struct Case { int nDaysAgo; int nRolloutDays; const wchar_t* number; DWORD dwCheck; } cases[] = {
        { 0, 10, L"0.000000", 1 },    // the first installs on the day of publishing
        { 0, 10, L"0.050000", 1 },    // the first tenth, day 0
        { 0, 10, L"0.100000", 0 },    // the second tenth waits a day
        { 0, 1, L"0.999999", 1 },     // a rollout of one day reaches all at once
        { 4, 10, L"0.500000", 0 },    // day 4 of 5
        { 5, 10, L"0.500000", 1 },    // its day
        { 8, 10, L"0.999999", 0 },
        { 9, 10, L"0.999999", 1 },    // the last day reaches every install
        { 40, 30, L"0.999999", 1 },
        { -1, 1, L"0.000000", 0 },    // published tomorrow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nDaysAgo) + " days ago over " + std::to_string(c.nRolloutDays) + ", number " +
                     std::string(c.number, c.number + wcslen(c.number)));
        UpdateScenario s;
        OfferChangedFile(s, Rollout(c.nDaysAgo, c.nRolloutDays));
        WriteIni(s.Install(), L"rollout-number", c.number);
        EXPECT_EQ(c.dwCheck, RunCheck(s));
        const WizardOutcome wizard = RunWizardCheck(s);
        EXPECT_EQ(L"New version: 1.1.0", wizard.status) << "the wizard always offers";
        EXPECT_EQ(c.dwCheck, RunProgram(s.Updater(), L"/download", s.Install())) << "the background download as /check";
        EXPECT_EQ(c.number, s.Setting(L"rollout-number"));
    }
}

TEST(Rollout, ANumberIsDrawnOnceAndKeptThroughTheFinishPage)
{
    UpdateScenario s;
    OfferChangedFile(s, Rollout(3, 10));
    RunCheck(s);
    const std::wstring number = s.Setting(L"rollout-number");
    ASSERT_EQ(8u, number.size()) << "0. and six digits";
    EXPECT_EQ(L"0.", number.substr(0, 2));
    EXPECT_NE(std::string::npos, Log(s).find("rollout: this install drew the number " + Utf8(number)));
    RunCheck(s);
    EXPECT_EQ(number, s.Setting(L"rollout-number")) << "drawn once";

    // The wizard to its finish page, which writes "update-cache" and "version".
    Process process(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(process.Id());
    ASSERT_TRUE(hSheet);
    for (int nPage = 1; nPage <= 3; ++nPage) {
        PressWizardButton(hSheet, PSBTN_NEXT);
        ASSERT_TRUE(WaitForPage(hSheet, nPage, 15000));
        if (nPage < 3) {
            ASSERT_TRUE(WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 15000));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return s.Setting(L"version") == L"1.1.0"; }, 5000));
    PressWizardButton(hSheet, PSBTN_FINISH);
    EXPECT_EQ(0u, process.Wait(10000));
    EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
    EXPECT_EQ(number, s.Setting(L"rollout-number")) << "kept through the finish page's writes";
}
