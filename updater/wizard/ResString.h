// Texts of the module's string table.
#pragma once
#include "AfxString.h"

// The string resource nID, or the empty text when there is none.
CString LoadResString(UINT nID);
