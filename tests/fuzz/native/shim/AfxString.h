// The few members of the framework's CString that version comparison uses,
// for the native fuzz build only (the framework's own header needs the
// Windows API). wchar_t is 32 bits here; the target hands it UTF-16 units.
#pragma once
#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

class CString {
public:
    CString() = default;
    CString(const wchar_t* psz) : m_str(psz ? psz : L"") {}
    CString(const std::wstring& str) : m_str(str) {}

    int GetLength() const { return static_cast<int>(m_str.size()); }
    bool IsEmpty() const { return m_str.empty(); }
    void Empty() { m_str.clear(); }
    wchar_t operator[](int nIndex) const { return m_str.at(static_cast<size_t>(nIndex)); }
    const wchar_t* GetString() const { return m_str.c_str(); }
    operator const wchar_t*() const { return m_str.c_str(); }
    CString& operator=(const wchar_t* psz) { m_str = psz ? psz : L""; return *this; }

    void Format(const wchar_t* pszFormat, ...)
    {
        std::vector<wchar_t> buffer(1024);
        va_list args;
        va_start(args, pszFormat);
        const int n = vswprintf(buffer.data(), buffer.size(), pszFormat, args);
        va_end(args);
        m_str.assign(buffer.data(), n > 0 ? static_cast<size_t>(n) : 0);
    }

private:
    std::wstring m_str;
};
