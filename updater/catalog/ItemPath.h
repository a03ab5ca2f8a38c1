// The one rule for item paths, shared by the updater and the publisher.
#pragma once
#include "AfxString.h"

// Longest name the file systems store in one path component.
const int kMaxItemNameLength = 255;

// True for a plain path relative to the install folder: one leading
// backslash, then names separated by single backslashes. Refused: an empty
// name, "." or "..", a drive or any ":", "/", the characters < > " | ? * and
// control characters, a name ending in a dot or a blank, a name longer than
// 255 characters, the device names CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0
// to COM9 and LPT0 to LPT9 (also with the digits written as superscripts),
// with or without an extension, in any letter case, and a first name that is
// the staging folder's ("\update\..."), since what is staged there would be
// removed with the staging folder and never installed, and the install's own
// files (IsInstallOwnFile).
bool IsPlainItemPath(const CString& strPath);

// The install's own settings "\config\update.ini" and diagnostic log
// "\config\updater.log", in any letter case. No release may carry them: a
// release engineer's copy would point every install at the engineer's server
// and drop its own key, or hide why its updates fail.
bool IsInstallOwnFile(const CString& strPath);

// The install's own files (IsInstallOwnFile) and the updater's program
// "\Updater.exe", in any letter case: no removal may take them. A release
// may carry a new updater; an install without one never updates again.
bool IsKeptFromRemoval(const CString& strPath);

// True when the item's file can be created both in the install folder and in
// its staging folder: neither full path passes the system's path limit.
bool FitsInstallFolder(const CString& strInstallFolder, const CString& strPath);
