// The wizard worked with the keyboard alone: real keystrokes sent to its
// window, through a check and a download that take a few seconds each.
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <commctrl.h>
#include <prsht.h>

using namespace testsupport;

namespace {
const int kPageCheck = 1, kPageDownload = 2, kPageFinish = 3;

bool NextEnabled(HWND hSheet)
{
    return IsControlEnabled(hSheet, kWizNext);
}

// Escape asks to cancel, and Escape in the question keeps the wizard.
void EscapeAsksToCancel(const Process& process, HWND hSheet, int nPage)
{
    TypeKey(hSheet, VK_ESCAPE);
    MessageDialog ask = WaitForMessageDialog(process.Id(), L"Confirmation", 3000);
    ASSERT_TRUE(ask.hWnd) << "Escape reached no button";
    EXPECT_EQ(L"Cancel?", ask.title);
    TypeKey(ask.hWnd, VK_ESCAPE);
    ASSERT_TRUE(WaitForWindowGone(process.Id(), L"Confirmation"));
    EXPECT_EQ(nPage, CurrentPageIndex(hSheet));
}

// The control that has the keyboard focus in the wizard's thread.
HWND FocusOf(HWND hSheet)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(GetWindowThreadProcessId(hSheet, nullptr), &info) ? info.hwndFocus : nullptr;
}

// Enter goes on to the next page, and nothing asks to cancel.
void EnterGoesOn(const Process& process, HWND hSheet, int nPage)
{
    TypeKey(hSheet, VK_RETURN);
    EXPECT_TRUE(WaitForPage(hSheet, nPage, 3000)) << "Enter did not press Next";
    EXPECT_FALSE(WaitForMessageDialog(process.Id(), L"Confirmation", 300).hWnd);
}
}

TEST(Keyboard, EscapeCancelsWhilePagesWorkAndEnterGoesOnOnceNextIsEnabled)
{
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Offer("1.1.0", { "Faster brushes" }, { { L"\\quillora.dat", std::string(9000, 'n') } });
    // The list comes after 2.5 s and the file takes about 3 s, so each page
    // is at work while the keys arrive.
    s.Server().WriteRules(R"({"updatelist.xml": {"delay_ms": 2500}, "quillora.dat": {"trickle_bytes_per_s": 3000}})");
    Process process(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(process.Id());
    ASSERT_TRUE(hSheet);

    EnterGoesOn(process, hSheet, kPageCheck);
    EscapeAsksToCancel(process, hSheet, kPageCheck);
    ASSERT_TRUE(WaitUntil([&] { return NextEnabled(hSheet); }, 15000));
    Sleep(200);
    // A Space on a focused Cancel would open the question (Yes by default).
    TypeKey(hSheet, VK_SPACE);
    EXPECT_TRUE(WaitForPage(hSheet, kPageDownload, 3000)) << "Space did not press Next";
    EXPECT_FALSE(WaitForMessageDialog(process.Id(), L"Confirmation", 300).hWnd);

    ASSERT_EQ(kPageDownload, CurrentPageIndex(hSheet));
    EscapeAsksToCancel(process, hSheet, kPageDownload);
    ASSERT_TRUE(WaitUntil([&] { return NextEnabled(hSheet); }, 15000));
    Sleep(200);
    EnterGoesOn(process, hSheet, kPageFinish);
    PressWizardButton(hSheet, PSBTN_FINISH);
    EXPECT_EQ(0u, process.Wait(10000));
}

TEST(Keyboard, EnterOnTheCheckPageShownAgainGoesOnAndNeverSkipsTheVersion)
{
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Offer("1.1.0", { "Faster brushes" }, { { L"\\quillora.dat", "1.1.0 data" } });
    Process process(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(process.Id());
    ASSERT_TRUE(hSheet);
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, kPageCheck));
    ASSERT_TRUE(WaitUntil([&] { return NextEnabled(hSheet); }, 15000));
    ASSERT_TRUE(IsControlVisible(CurrentPage(hSheet), 1040)) << "the skip button is there";
    EXPECT_NE(GetDlgItem(CurrentPage(hSheet), 1040), FocusOf(hSheet)) << "a key must not skip the version";

    // Back to the welcome page and on again: the page is shown anew with
    // its button, and the keys still mean Next.
    PressWizardButton(hSheet, PSBTN_BACK);
    ASSERT_TRUE(WaitForPage(hSheet, 0));
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, kPageCheck));
    ASSERT_TRUE(WaitUntil([&] { return NextEnabled(hSheet); }, 5000));
    // The sheet gives the page's first tab stop the focus; the page hands it on.
    HWND hSkip = GetDlgItem(CurrentPage(hSheet), 1040);
    EXPECT_TRUE(WaitUntil([&] { return FocusOf(hSheet) && FocusOf(hSheet) != hSkip; }, 3000))
        << "a key must not skip the version";
    EnterGoesOn(process, hSheet, kPageDownload);
    EXPECT_EQ(L"<absent>", s.Setting(L"skipped-version"));
    ASSERT_TRUE(WaitUntil([&] { return NextEnabled(hSheet); }, 15000));
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, kPageFinish));
    PressWizardButton(hSheet, PSBTN_FINISH);
    EXPECT_EQ(0u, process.Wait(10000));
}
