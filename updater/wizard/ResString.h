// Texts of the module's string table.
#pragma once
#include "AfxString.h"

// The string resource nID, or the empty text when there is none.
// In the language chosen for the user (English where it has no such text).
CString LoadResString(UINT nID);
// In English, whatever the user's language: for the diagnostic log.
CString LoadEnglishString(UINT nID);
