// One wizard at a time per install folder: a second start while the first
// downloads leaves the first one's staging folder alone, brings the first
// wizard to the front and exits.
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <commctrl.h>
#include <prsht.h>

using namespace testsupport;

namespace {
const int kPageCheck = 1, kPageDownload = 2;

// Next is the sign that the check page is done; pressing it earlier would not lead to the download
// page.
bool WaitForNext(HWND hSheet)
{
    return WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 15000);
}

// Starts a wizard in the scenario's folder and moves it to its download,
// which takes several seconds.
HWND WizardAtDownload(const Process& process)
{
    // Each step waits for the one before, as a press on Next counts for the page shown at that
    // moment. Null stands for a failure at any step, so callers assert the result.
    HWND hSheet = WaitForWizard(process.Id());
    if (!hSheet) return nullptr;
    PressWizardButton(hSheet, PSBTN_NEXT);
    if (!WaitForPage(hSheet, kPageCheck) || !WaitForNext(hSheet)) return nullptr;
    PressWizardButton(hSheet, PSBTN_NEXT);
    return WaitForPage(hSheet, kPageDownload) ? hSheet : nullptr;
}

// The installed file differs from the offered one, so there is something to fetch. 20000 bytes at
// 2000 a second take about ten seconds, the time the first wizard stays on its download page.
void OfferSlowFile(const UpdateScenario& s)
{
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Offer("1.1.0", {}, { { L"\\quillora.dat", std::string(20000, 'n') } });
    s.Server().WriteRules(R"({"quillora.dat": {"trickle_bytes_per_s": 2000}})");
}
}

TEST(SecondWizard, ShowsTheRunningOneOfItsFolderAndExits)
{
    UpdateScenario s;
    OfferSlowFile(s);
    Process first(s.Updater(), L"", s.Install());
    HWND hFirst = WizardAtDownload(first);
    ASSERT_TRUE(hFirst);
    // A marker no download produces. It is written while the first wizard is already downloading,
    // so its loss would point to the second start.
    WriteFile(s.InstallPath(L"\\update\\staged-before.txt"), "staged");
    // Minimized first, and waited for, because otherwise the later check that the window is not
    // iconic would pass without anything having restored it.
    ShowWindow(hFirst, SW_MINIMIZE);
    WaitUntil([&] { return IsIconic(hFirst) != FALSE; }, 1000, 25);

    Process second(s.Updater(), L"", s.Install());
    bool bWindowSeen = false;
    DWORD dwExit = STILL_ACTIVE;
    // Up to 100 waits of 50 ms, five seconds in all, with a look for windows after each. If the
    // process does not end in that time, dwExit keeps STILL_ACTIVE and the next check fails.
    for (int i = 0; i < 100 && (dwExit = second.Wait(50)) == STILL_ACTIVE; ++i) {
        if (!WindowsOf(second.Id()).empty()) bWindowSeen = true;
    }
    EXPECT_EQ(0u, dwExit);
    EXPECT_FALSE(bWindowSeen) << "the second start opened a window of its own";
    EXPECT_TRUE(Exists(s.InstallPath(L"\\update\\staged-before.txt"))) << "the staging folder was emptied";
    EXPECT_FALSE(IsIconic(hFirst)) << "the running wizard was not restored";
    EXPECT_EQ(hFirst, GetForegroundWindow());
    EXPECT_TRUE(first.Running());
    // Being told to come to the front must not disturb the first wizard: it still runs and is
    // still on its download page.
    EXPECT_EQ(kPageDownload, CurrentPageIndex(hFirst));

    PostMessageW(hFirst, WM_COMMAND, IDCANCEL, 0);
    MessageDialog ask = WaitForMessageDialog(first.Id(), L"Confirmation");
    ASSERT_TRUE(ask.hWnd);
    PressButton(ask.hWnd, IDOK);
    EXPECT_EQ(0u, first.Wait(10000));
}

TEST(SecondWizard, AWizardOfAnotherFolderRunsBeside)
{
    // Two scenarios have two install folders. The limit of one wizard holds per folder, so the
    // second must open its own window while the first is still downloading.
    UpdateScenario s, other;
    OfferSlowFile(s);
    Process first(s.Updater(), L"", s.Install());
    ASSERT_TRUE(WizardAtDownload(first));
    Process second(other.Updater(), L"", other.Install());
    HWND hSecond = WaitForWizard(second.Id());
    EXPECT_TRUE(hSecond);
    // Closes both so that no process outlives its scenario. The question is answered if it comes,
    // but its absence is no failure: the second wizard is still on its first page.
    for (Process* p : { &first, &second }) {
        HWND hSheet = WaitForWizard(p->Id(), 2000);
        if (!hSheet) continue;
        PostMessageW(hSheet, WM_COMMAND, IDCANCEL, 0);
        MessageDialog ask = WaitForMessageDialog(p->Id(), L"Confirmation");
        if (ask.hWnd) PressButton(ask.hWnd, IDOK);
        EXPECT_EQ(0u, p->Wait(10000));
    }
}
