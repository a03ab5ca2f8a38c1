#include "FaultScenario.h"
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
    if (!hSheet) return;
    dwNextPressed = GetTickCount();
    PressWizardButton(hSheet, PSBTN_NEXT);
    if (nLastPage < kPageDownload || !WaitForPage(hSheet, kPageCheck) || !WaitForEnabled(hSheet, kWizNext)) return;
    dwNextPressed = GetTickCount();
    PressWizardButton(hSheet, PSBTN_NEXT);
}

} // namespace faults
