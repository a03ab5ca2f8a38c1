/*
 * Sets up an update offer for an installation, then runs the updater against it, either with
 * /check or through its wizard, and reports what came of it. The wizard run starts the process,
 * moves to the check page, polls until the status settles or a message dialog comes, and then ends
 * the wizard. What it sees gathers in one WizardOutcome, which the dialog handling fills in as
 * well. The offer has to be in place before a run starts.
 */
#include "ControlRuns.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <prsht.h>

using namespace testsupport;

namespace controls {

std::string WithRootAttributes(std::string list, const std::string& attributes)
{
    const size_t nAt = list.find("<update ");
    // 8 is the length of the searched text with its blank, so the new attributes land in front of
    // the existing ones. A list without that tag comes back unchanged.
    if (nAt != std::string::npos && !attributes.empty()) list.insert(nAt + 8, attributes + " ");
    return list;
}

void OfferChangedFile(const UpdateScenario& s, const std::string& attributes)
{
    const std::vector<OfferedFile> files = { { L"\\quillora.dat", "1.1.0 data" } };
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Offer("1.1.0", { "Faster brushes" }, files);
    // Comes after Offer, so that the list with the extra attributes is the last one set.
    s.ServeList(WithRootAttributes(UpdateListXml("1.1.0", { "Faster brushes" }, files), attributes));
}

DWORD RunCheck(const UpdateScenario& s)
{
    return RunProgram(s.Updater(), L"/check", s.Install(), 30000);
}

namespace {
// The updater's message dialog under either of its captions.
bool TakeDialog(DWORD dwProcessId, WizardOutcome& outcome, DWORD dwMilliseconds)
{
    for (const wchar_t* pszCaption : { L"Error", L"Notice" }) {
        MessageDialog dialog = WaitForMessageDialog(dwProcessId, pszCaption, dwMilliseconds);
        if (!dialog.hWnd) continue;
        outcome.dialogCaption = pszCaption;
        outcome.dialogTitle = dialog.title;
        outcome.dialogContent = dialog.content;
        // For people to look at: the message as the user sees it.
        if (dialog.content.find(L"needs Windows") != std::wstring::npos)
            Screenshot::OfWindow(dialog.hWnd).Save(L"controls-needs-windows.bmp");
        else if (dialog.content.find(L"update key") != std::wstring::npos)
            Screenshot::OfWindow(dialog.hWnd).Save(L"controls-policy-key-unusable.bmp");
        else if (dialog.content.find(L"administrator") != std::wstring::npos)
            Screenshot::OfWindow(dialog.hWnd).Save(L"controls-updates-turned-off.bmp");
        PressButton(dialog.hWnd, IDOK);
        // Without this wait the next poll could find the closing dialog and take it a second time.
        WaitForWindowGone(dwProcessId, pszCaption);
        return true;
    }
    return false;
}
}

WizardOutcome RunWizardCheck(const UpdateScenario& s)
{
    WizardOutcome outcome;
    Process process(s.Updater(), L"", s.Install());
    HWND hSheet = nullptr;
    WaitUntil([&] {
        // The waits are short so that the sheet, a dialog and an early exit are looked for in
        // turn.
        hSheet = WaitForWizard(process.Id(), 1);
        return hSheet || TakeDialog(process.Id(), outcome, 1) || !process.Running();
    }, 15000);
    outcome.bSheet = hSheet != nullptr;
    if (!hSheet) {
        outcome.dwExitCode = process.Wait(10000);
        return outcome;
    }
    PressWizardButton(hSheet, PSBTN_NEXT);
    // Returns with dwExitCode still at STILL_ACTIVE, which tells a page that did not come from a
    // run that ended.
    if (!WaitForPage(hSheet, 1)) return outcome;
    HWND hPage = CurrentPage(hSheet);
    // Finish alone follows any status line without an offer, in any language.
    auto settled = [&] {
        const std::wstring status = ControlText(hPage, 1005);
        const HWND hFinish = GetDlgItem(hSheet, kWizFinish);
        return status.rfind(L"New version: ", 0) == 0 || status == L"No new version" ||
               (hFinish && IsWindowVisible(hFinish) && IsWindowEnabled(hFinish));
    };
    WaitUntil([&] { return settled() || TakeDialog(process.Id(), outcome, 1); }, 20000);
    // A message may come before the status line settles.
    WaitUntil(settled, outcome.dialogTitle.empty() ? 1 : 3000);
    outcome.status = ControlText(hPage, 1005);
    if (!settled()) {
        // A failure's error closes the wizard.
        outcome.dwExitCode = process.Wait(10000);
        return outcome;
    }
    WaitUntil([&] { return IsControlEnabled(hSheet, kWizFinish) || IsControlEnabled(hSheet, kWizNext); }, 5000);
    outcome.bFinishOnly = !IsControlEnabled(hSheet, kWizNext);
    if (outcome.bFinishOnly) {
        PressWizardButton(hSheet, PSBTN_FINISH);
    } else {
        // Posted, not sent: a send would not return while a modal confirmation is open, and its
        // button could not be pressed from here.
        PostMessageW(hSheet, WM_COMMAND, IDCANCEL, 0);
        MessageDialog confirm = WaitForMessageDialog(process.Id(), L"Confirmation", 5000);
        if (confirm.hWnd) PressButton(confirm.hWnd, IDOK);
    }
    outcome.dwExitCode = process.Wait(10000);
    return outcome;
}

std::string Log(const UpdateScenario& s)
{
    return ReadFile(s.InstallPath(L"\\config\\updater.log"));
}

} // namespace controls
