// Registry reading and clean-up for the registration tests.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace thumbtest {

// Every key below hRoot\path and every value, as sorted lines: "sub\key" for
// a key, "sub\key|name=text" for a value ("|=" for the default value), keys
// relative to path ("" is the key itself). Empty when the key is missing.
std::vector<std::wstring> DumpKey(HKEY hRoot, const std::wstring& path);
bool KeyExists(HKEY hRoot, const std::wstring& path);
std::wstring ReadString(HKEY hRoot, const std::wstring& path, const wchar_t* pszName = nullptr);
void WriteString(HKEY hRoot, const std::wstring& path, const wchar_t* pszName, const std::wstring& text);
void DeleteTree(HKEY hRoot, const std::wstring& path);

// Runs regsvr32 silently on the built Peekframe.dll (unregistering when
// bUnregister); its exit code.
DWORD RunRegsvr32(bool bUnregister);

} // namespace thumbtest
