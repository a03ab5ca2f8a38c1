// The one rule for item paths, shared by the updater and the publisher.
#pragma once
#include "AfxString.h"

// True for a plain path relative to the install folder: one leading
// backslash, then names separated by single backslashes. Refused: an empty
// name, "." or "..", a drive or any ":", "/", the characters < > " | ? * and
// control characters, a name ending in a dot or a blank, and the device
// names CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, with or without an
// extension, in any letter case.
bool IsPlainItemPath(const CString& strPath);
