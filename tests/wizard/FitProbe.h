// The fit check of wizard_probe: every text that a page, a dialog or the
// sheet can show, measured with the control's own font and width.
#pragma once
#include "MainWnd.h"
#include <string>

// Walks the sheet's pages and the message dialogs and about box (opened
// over it), then closes the sheet. Returns the report: "checked=N" and one
// "misfit" line for each text that does not fit its control.
std::string CheckEveryTextFits(CMainWnd* pSheet);
