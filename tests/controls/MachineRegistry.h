// Values the tests set in the prefix's machine-wide registry (the updater's
// policy, the Windows version Wine reports to the updater), put back as they
// were when the object goes. Cases that use it run alone: every updater of
// the prefix reads these keys.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace controls {

class CRegistrySnapshot {
public:
    // The key below hRoot and its values as they are now; a key that does
    // not exist yet is deleted again (with the parents made for it).
    CRegistrySnapshot(HKEY hRoot, const std::wstring& path);
    ~CRegistrySnapshot();
    CRegistrySnapshot(const CRegistrySnapshot&) = delete;
    CRegistrySnapshot& operator=(const CRegistrySnapshot&) = delete;

    void SetDword(const wchar_t* pszName, DWORD dwValue) const;
    void SetText(const wchar_t* pszName, const std::wstring& value, DWORD dwType = REG_SZ) const;
    // Every value removed, the key kept.
    void Clear() const;

private:
    struct Value {
        std::wstring name;
        DWORD dwType;
        std::vector<BYTE> data;
    };
    HKEY Open() const;

    HKEY m_hRoot;
    std::wstring m_path;
    std::wstring m_topMade;   // the highest key that did not exist, deleted at the end
    bool m_bExisted = false;
    std::vector<Value> m_values;
};

// The machine's updater policy, HKLM\Software\Policies\Quillora\Updater.
class CMachinePolicy : public CRegistrySnapshot {
public:
    CMachinePolicy();
};

// The Windows version Wine reports to every Updater.exe of the prefix
// (its per-program version, "win7", "win10", ...).
class CReportedWindows : public CRegistrySnapshot {
public:
    CReportedWindows();
    void Set(const wchar_t* pszWineVersion) const { SetText(L"Version", pszWineVersion); }
};

} // namespace controls
