// Texts of the module's string table, and the two message dialogs through
// which the wizard talks to the user.
#pragma once
#include "AfxString.h"

// The string resource nID, or the empty text when there is none.
CString LoadResString(UINT nID);
// Shows a modal error dialog owned by the wizard sheet.
void ShowErrorDialog(const CString& strTitle, const CString& strContent, int nContentFontHeight);
// Asks a yes/no question; true only for Yes.
bool ShowConfirmDialog(const CString& strTitle, const CString& strContent);
