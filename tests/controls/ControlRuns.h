// Runs of the updater that the control tests look at: "/check" and the
// wizard up to the outcome of its check page, with any message it shows.
#pragma once
#include "UpdateScenario.h"
#include <string>

namespace controls {

// The oldest Windows a list offers its release to, and its rollout, as the
// publisher writes them into the list's root.
std::string WithRootAttributes(std::string list, const std::string& attributes);

// A newer version with one changed file, as an installation sees it.
void OfferChangedFile(const testsupport::UpdateScenario& s, const std::string& attributes = std::string());

DWORD RunCheck(const testsupport::UpdateScenario& s);

struct WizardOutcome {
    bool bSheet = false;          // the wizard opened
    std::wstring status;          // the check page's last status line
    bool bFinishOnly = false;     // Next stays disabled, Finish closes the wizard
    std::wstring dialogCaption;   // the updater's own message dialog, if one came: "Error" or "Notice"
    std::wstring dialogTitle;
    std::wstring dialogContent;
    DWORD dwExitCode = STILL_ACTIVE;
};

// Starts the wizard, moves to its check page and waits for its outcome;
// answers a message dialog with OK; ends the wizard (Finish or Cancel).
WizardOutcome RunWizardCheck(const testsupport::UpdateScenario& s);

// The check page as it offers an update: its status line, whether "Skip
// this version" can be pressed, and the notice above the features; the
// wizard then ends by Cancel or by that button.
struct OfferSeen {
    std::wstring status;
    bool bSkipButton = false;
    std::wstring notice;   // empty: none shown
    DWORD dwExitCode = STILL_ACTIVE;
};

enum Leave { ByCancel, BySkipping };

OfferSeen SeeOffer(const testsupport::UpdateScenario& s, Leave nLeave);

std::string Log(const testsupport::UpdateScenario& s);

} // namespace controls
