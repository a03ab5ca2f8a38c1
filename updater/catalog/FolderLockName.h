// The machine-wide names of the updater's locks of one install folder: the
// same for every spelling of the folder's letter case, and short whatever the
// folder's length.
#pragma once
#include "AfxString.h"

// "Global\QuilloraUpdater<Kind>-<64-bit hash of the folder>".
CString FolderLockName(const wchar_t* pszKind, const CString& strInstallFolder);
