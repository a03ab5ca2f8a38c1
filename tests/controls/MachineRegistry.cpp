/*
 * Holds a registry key's values in memory while a test changes them, and writes them back when the
 * object goes. The constructor notes what is missing, copies the values and only then creates the
 * key. The setters and Clear each open the key anew, and the destructor undoes the work. The two
 * derived classes supply nothing but a root and a path.
 */
#include "MachineRegistry.h"
#include <gtest/gtest.h>

namespace controls {

namespace {
bool KeyExists(HKEY hRoot, const std::wstring& path)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    RegCloseKey(hKey);
    return true;
}

// The highest key on the way to path that does not exist yet; empty when
// path exists.
std::wstring FirstMissing(HKEY hRoot, const std::wstring& path)
{
    // Tries ever longer prefixes: "Software", then "Software\\Policies", and so on. On the last
    // pass nEnd is npos and substr yields the whole path, so that is tested too before the loop
    // ends.
    for (size_t nEnd = path.find(L'\\'); ; nEnd = path.find(L'\\', nEnd + 1)) {
        const std::wstring prefix = path.substr(0, nEnd);
        if (!KeyExists(hRoot, prefix)) return prefix;
        if (nEnd == std::wstring::npos) return std::wstring();
    }
}
}

CRegistrySnapshot::CRegistrySnapshot(HKEY hRoot, const std::wstring& path)
    : m_hRoot(hRoot), m_path(path)
{
    // Must come before RegCreateKeyExW below, which also makes missing parents; afterwards nothing
    // would look missing.
    m_topMade = FirstMissing(hRoot, path);
    m_bExisted = m_topMade.empty();
    if (m_bExisted) {
        HKEY hKey = Open();
        for (DWORD i = 0;; ++i) {
            wchar_t szName[16384];
            DWORD nName = 16384, dwType = 0, nData = 0;
            // With no data buffer this call reports only the size; the query below then fills a
            // vector of that size.
            if (RegEnumValueW(hKey, i, szName, &nName, nullptr, &dwType, nullptr, &nData) != ERROR_SUCCESS) break;
            Value value{ std::wstring(szName, nName), dwType, std::vector<BYTE>(nData) };
            RegQueryValueExW(hKey, value.name.c_str(), nullptr, &dwType, value.data.data(), &nData);
            m_values.push_back(value);
        }
        RegCloseKey(hKey);
    }
    HKEY hKey = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(hRoot, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr))
        << "the test cannot write the prefix's registry";
    if (hKey) RegCloseKey(hKey);
}

CRegistrySnapshot::~CRegistrySnapshot()
{
    if (!m_bExisted) {
        // Starts at the topmost key that was missing, so parents made along the way go too.
        RegDeleteTreeW(m_hRoot, m_topMade.c_str());
        return;
    }
    // Values the test added are not in m_values, so writing the old ones back would not remove
    // them.
    Clear();
    HKEY hKey = Open();
    for (const Value& value : m_values)
        RegSetValueExW(hKey, value.name.c_str(), 0, value.dwType, value.data.data(), static_cast<DWORD>(value.data.size()));
    RegCloseKey(hKey);
}

HKEY CRegistrySnapshot::Open() const
{
    HKEY hKey = nullptr;
    RegOpenKeyExW(m_hRoot, m_path.c_str(), 0, KEY_ALL_ACCESS, &hKey);
    return hKey;
}

void CRegistrySnapshot::SetDword(const wchar_t* pszName, DWORD dwValue) const
{
    HKEY hKey = Open();
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue)));
    RegCloseKey(hKey);
}

void CRegistrySnapshot::SetText(const wchar_t* pszName, const std::wstring& value, DWORD dwType) const
{
    HKEY hKey = Open();
    // The size counts the closing null, as registry strings expect.
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, pszName, 0, dwType, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(hKey);
}

void CRegistrySnapshot::Clear() const
{
    HKEY hKey = Open();
    for (;;) {
        wchar_t szName[16384];
        DWORD nName = 16384;
        // Index 0 each time, because a deletion moves the remaining values down. A failed deletion
        // ends the loop, which would otherwise meet the same value forever.
        if (RegEnumValueW(hKey, 0, szName, &nName, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (RegDeleteValueW(hKey, szName) != ERROR_SUCCESS) break;
    }
    RegCloseKey(hKey);
}

CMachinePolicy::CMachinePolicy()
    : CRegistrySnapshot(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Quillora\\Updater")
{
}

CReportedWindows::CReportedWindows()
    : CRegistrySnapshot(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\Updater.exe")
{
}

} // namespace controls
