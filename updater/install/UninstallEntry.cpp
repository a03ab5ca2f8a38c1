/*
 * Sets DisplayVersion in the uninstall entries that already exist, under the user's root and the
 * machine's. Each place is handled on its own: a missing key is passed over silently, any other
 * failure is logged, and the next place is tried either way.
 */
#include "UninstallEntry.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"

const wchar_t kUninstallEntryPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillora";

namespace {
struct EntryPlace {
    HKEY hRoot;
    REGSAM nView;
    const wchar_t* pszName;
};

// On 64-bit Windows the machine's entries of 32-bit and 64-bit setups lie
// apart; elsewhere both views are one key.
bool IsOn64BitWindows()
{
    BOOL bWow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &bWow64) && bWow64;
}

void WriteInEntry(const EntryPlace& place, const CString& strVersion)
{
    const CString strWhere = CString(L"install: DisplayVersion of the uninstall entry under ") + place.pszName;
    CRegKey key;
    // Opens without creating, which is what keeps an entry from being made where the setup left
    // none.
    LSTATUS status = RegOpenKeyExW(place.hRoot, kUninstallEntryPath, 0, KEY_SET_VALUE | KEY_QUERY_VALUE | place.nView, &key);
    if (status == ERROR_FILE_NOT_FOUND) return;
    if (status != ERROR_SUCCESS) return LogFailure(strWhere, L"RegOpenKeyExW", static_cast<DWORD>(status));
    // REG_SZ data is counted in bytes and includes the closing zero: "1.2" gives (3 + 1) * 2 = 8.
    const DWORD dwBytes = static_cast<DWORD>((strVersion.GetLength() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(strVersion.GetString()),
                            dwBytes);
    if (status != ERROR_SUCCESS) return LogFailure(strWhere, L"RegSetValueExW", static_cast<DWORD>(status));
    LogLine(strWhere + L" is " + strVersion);
}
}

void WriteUninstallDisplayVersion(const CString& strVersion)
{
    WriteInEntry({ HKEY_CURRENT_USER, 0, L"HKEY_CURRENT_USER" }, strVersion);
    WriteInEntry({ HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"HKEY_LOCAL_MACHINE" }, strVersion);
    if (IsOn64BitWindows())
        WriteInEntry({ HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, L"HKEY_LOCAL_MACHINE (64-bit view)" }, strVersion);
}
