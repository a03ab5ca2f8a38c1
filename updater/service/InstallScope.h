// Whether this install is one for all users, which only the update service
// (or an administrator) may change.
#pragma once
#include "AfxString.h"

// The setting that registration writes.
extern const wchar_t kScopeKey[];
extern const wchar_t kScopeMachine[];

// "Scope=machine" in the settings, or an install folder this user cannot
// write (a file cannot be made in it).
bool IsPerMachineInstall();
// A file can be made in the folder (and is removed at once).
bool CanCreateFileIn(const CString& strFolder);
