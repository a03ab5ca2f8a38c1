// The machine-wide names of the updater's locks of one install folder: the
// same for every spelling of the folder's letter case, and short whatever the
// folder's length.
#pragma once
#include "AfxString.h"

// "Global\QuilloraUpdater<K>-<64-bit hash of the folder>", K the first
// letter of the kind: each kind must begin with a letter of its own
// (Settings, Wizard, Download, Install).
CString FolderLockName(const wchar_t* pszKind, const CString& strInstallFolder);
