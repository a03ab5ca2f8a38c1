// Quillora's entry among the installed programs, so that inventory tools see
// the version an update installed: the value DisplayVersion of
// Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillora, under
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE (on 64-bit Windows in the views
// of 32-bit and of 64-bit setups both). Written
// only where the entry exists: the setup owns it, and an updater never makes
// one.
#pragma once
#include "AfxString.h"

extern const wchar_t kUninstallEntryPath[];

// Sets DisplayVersion (REG_SZ) in every such entry; a failure is logged with
// its call and error code and changes nothing else.
void WriteUninstallDisplayVersion(const CString& strVersion);
