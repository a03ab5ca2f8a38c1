// The sheet's Next button as the check and download pages use it.
#pragma once
#include "AfxUi.h"

// Disables Next while a page works, and gives Cancel the keyboard focus, so
// that Escape and Enter keep reaching the sheet (a disabled button that held
// the focus would leave it nowhere).
void DisableWizardNext(CWnd* pSheet);
// Enables Next and makes it the focused default button, so that Enter goes
// on. Safe from a worker thread: the focus moves on the sheet's own thread.
void EnableWizardNext(CWnd* pSheet);
