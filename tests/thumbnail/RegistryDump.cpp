/*
 * Turns registry keys into sorted text lines that tests can compare as a whole, and provides the
 * small read, write and delete steps around that. DumpKey opens the key, lets Collect walk it
 * recursively and sorts the result, so the order in which the registry enumerates does not matter.
 * The helpers open and close their own handles and share no state. Failures to write or delete are
 * not reported, so a test sees them only through what it reads afterwards.
 */
#include "RegistryDump.h"
#include <algorithm>
#include "TestSupport.h"

namespace thumbtest {

namespace {

// Adds the key's own line, then its values, then its subkeys by recursion. The caller keeps
// ownership of hKey.
void Collect(HKEY hKey, const std::wstring& relative, std::vector<std::wstring>& lines)
{
    lines.push_back(relative);
    for (DWORD nIndex = 0;; ++nIndex) {
        wchar_t szName[16384];
        DWORD cchName = 16384;
        BYTE data[8192];
        // Two bytes are held back for the terminator added below, because registry data need not
        // end in one.
        DWORD cbData = sizeof(data) - sizeof(wchar_t);
        DWORD dwType = 0;
        if (RegEnumValueW(hKey, nIndex, szName, &cchName, nullptr, &dwType, data, &cbData) != ERROR_SUCCESS) break;
        data[cbData] = 0;
        data[cbData + 1] = 0;
        // Other types show only their number, so a REG_DWORD reads "<type 4>" and cannot pass for
        // a string.
        std::wstring text = dwType == REG_SZ ? reinterpret_cast<const wchar_t*>(data) : L"<type " + std::to_wstring(dwType) + L">";
        lines.push_back(relative + L"|" + szName + L"=" + text);
    }
    for (DWORD nIndex = 0;; ++nIndex) {
        wchar_t szName[256];
        DWORD cchName = 256;
        if (RegEnumKeyExW(hKey, nIndex, szName, &cchName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY hSub = nullptr;
        if (RegOpenKeyExW(hKey, szName, 0, KEY_READ, &hSub) != ERROR_SUCCESS) continue;
        // At the top level the name stands alone, which avoids a leading backslash.
        Collect(hSub, relative.empty() ? szName : relative + L"\\" + szName, lines);
        RegCloseKey(hSub);
    }
}

} // namespace

std::vector<std::wstring> DumpKey(HKEY hRoot, const std::wstring& path)
{
    std::vector<std::wstring> lines;
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return lines;
    Collect(hKey, L"", lines);
    RegCloseKey(hKey);
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool KeyExists(HKEY hRoot, const std::wstring& path)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    RegCloseKey(hKey);
    return true;
}

// A null name reads the default value. A missing key, a missing value and a value that is not
// REG_SZ all give "<absent>".
std::wstring ReadString(HKEY hRoot, const std::wstring& path, const wchar_t* pszName)
{
    wchar_t szText[1024] = {};
    DWORD cbText = sizeof(szText) - sizeof(wchar_t);
    if (RegGetValueW(hRoot, path.c_str(), pszName, RRF_RT_REG_SZ, nullptr, szText, &cbText) != ERROR_SUCCESS)
        return L"<absent>";
    return szText;
}

void WriteString(HKEY hRoot, const std::wstring& path, const wchar_t* pszName, const std::wstring& text)
{
    HKEY hKey = nullptr;
    if (RegCreateKeyExW(hRoot, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr) != ERROR_SUCCESS)
        return;
    // The size counts bytes and includes the terminator: "x" is stored as 4 bytes.
    RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(hKey);
}

void DeleteTree(HKEY hRoot, const std::wstring& path)
{
    // RegDeleteKeyW refuses a key with subkeys, so the tree is emptied first. Results are ignored,
    // so a missing path does no harm.
    RegDeleteTreeW(hRoot, path.c_str());
    RegDeleteKeyW(hRoot, path.c_str());
}

DWORD RunRegsvr32(bool bUnregister)
{
    wchar_t szSystem[MAX_PATH] = {};
    GetSystemDirectoryW(szSystem, MAX_PATH);
    std::wstring dll = testsupport::BinFolder() + L"\\Peekframe.dll";
    // /s suppresses the message boxes, which would halt an unattended run; the quotes keep a path
    // with spaces in one argument.
    std::wstring arguments = std::wstring(bUnregister ? L"/u " : L"") + L"/s \"" + dll + L"\"";
    return testsupport::RunProgram(std::wstring(szSystem) + L"\\regsvr32.exe", arguments, testsupport::BinFolder());
}

} // namespace thumbtest
