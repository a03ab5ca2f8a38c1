#include "FaultScenario.h"
#include <prsht.h>

using namespace testsupport;

namespace faults {

bool WaitForEnabled(HWND hSheet, int nId, DWORD dwMilliseconds)
{
    for (DWORD dwStart = GetTickCount(); GetTickCount() - dwStart < dwMilliseconds; Sleep(20)) {
        if (IsControlEnabled(hSheet, nId)) return true;
    }
    return false;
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
