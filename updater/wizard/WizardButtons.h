// The sheet's Next button as the check and download pages use it.
#pragma once
#include "AfxUi.h"

// Disables Next. When Next held the keyboard focus, Cancel gets it, so that
// Escape and Enter keep reaching the sheet.
void DisableWizardNext(CWnd* pSheet);
