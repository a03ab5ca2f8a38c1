// What the fault tests share: the wizard of an install folder driven to its
// check or download page.
#pragma once
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <string>

namespace faults {

constexpr int kPageWelcome = 0, kPageCheck = 1, kPageDownload = 2;

bool WaitForEnabled(HWND hSheet, int nId, DWORD dwMilliseconds = 15000);

// The wizard of an install folder, moved on to the check page, and on to the
// download page when asked and the check offers an update.
struct WizardRun {
    testsupport::Process process;
    HWND hSheet = nullptr;
    DWORD dwNextPressed = 0;   // tick count when Next was last pressed
    WizardRun(const std::wstring& updater, const std::wstring& install, int nLastPage);
};

// Waits for the wizard's error dialog with this title, answers it, and
// checks that the wizard then closes with exit code 0.
void ExpectErrorAndClose(WizardRun& wizard, const std::wstring& title);

} // namespace faults
