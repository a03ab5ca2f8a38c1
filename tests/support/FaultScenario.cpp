/*
 * Drives an updater's wizard through its Next buttons to a wanted page, then lets a test expect an
 * error dialog there and the wizard's exit once it is answered.
 */
#include "FaultScenario.h"
#include <gtest/gtest.h>
#include <prsht.h>

using namespace testsupport;

namespace faults {

bool WaitForEnabled(HWND hSheet, int nId, DWORD dwMilliseconds)
{
    return WaitUntil([&] { return IsControlEnabled(hSheet, nId); }, dwMilliseconds, 20);
}

WizardRun::WizardRun(const std::wstring& updater, const std::wstring& install, int nLastPage)
    : process(updater, L"", install)
{
    hSheet = WaitForWizard(process.Id());
    // Without a window nothing is pressed and dwNextPressed stays 0.
    if (!hSheet) return;
    dwNextPressed = GetTickCount();
    PressWizardButton(hSheet, PSBTN_NEXT);
    if (nLastPage < kPageDownload || !WaitForPage(hSheet, kPageCheck) || !WaitForEnabled(hSheet, kWizNext)) return;
    dwNextPressed = GetTickCount();
    PressWizardButton(hSheet, PSBTN_NEXT);
}

void ExpectErrorAndClose(WizardRun& wizard, const std::wstring& title)
{
    MessageDialog error = WaitForMessageDialog(wizard.process.Id(), L"Error", 20000);
    // ASSERT_TRUE leaves just this function, so the caller's next statements still run after a
    // missing dialog.
    ASSERT_TRUE(error.hWnd) << "no error dialog";
    EXPECT_EQ(title, error.title);
    PressButton(error.hWnd, IDOK);
    EXPECT_EQ(0u, wizard.process.Wait(5000)) << "the wizard stays open";
}

} // namespace faults
