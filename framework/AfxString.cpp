/*
 * Implements the string operations that need more than a forwarding line, string resource loading,
 * and conversion to and from UTF-8. Indexes and lengths are int at the interface and size_t
 * inside, so the methods check or clamp negative values before casting. Searches return -1 for no
 * match. LoadString takes the language set in AfxResourceLanguage if there is one, and otherwise
 * lets Windows choose.
 */
#include "AfxString.h"
#include "AfxResourceLanguage.h"
#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <vector>

int CString::CompareNoCase(const wchar_t* psz) const
{
    return _wcsicmp(m_str.c_str(), psz ? psz : L"");
}

CString CString::Left(int nCount) const
{
    if (nCount <= 0) return CString();
    // substr stops at the end of the text, so a count beyond the length yields the whole string.
    return CString(m_str.substr(0, static_cast<size_t>(nCount)));
}

CString CString::Right(int nCount) const
{
    if (nCount <= 0) return CString();
    if (nCount >= GetLength()) return *this;
    // The early returns guarantee that the subtraction cannot wrap: Right(2) of L"abcde" starts at
    // 5 - 2 = 3 and gives L"de".
    return CString(m_str.substr(m_str.size() - static_cast<size_t>(nCount)));
}

CString CString::Mid(int nFirst) const
{
    if (nFirst < 0) nFirst = 0;
    // substr throws when the start lies past the end; this returns an empty string instead.
    // AfxGetModuleBaseName relies on Mid(0) when ReverseFind returned -1.
    if (nFirst >= GetLength()) return CString();
    return CString(m_str.substr(static_cast<size_t>(nFirst)));
}

CString CString::Mid(int nFirst, int nCount) const
{
    if (nFirst < 0) nFirst = 0;
    if (nFirst >= GetLength() || nCount <= 0) return CString();
    return CString(m_str.substr(static_cast<size_t>(nFirst), static_cast<size_t>(nCount)));
}

int CString::Find(wchar_t ch, int nStart) const
{
    if (nStart < 0 || nStart > GetLength()) return -1;
    size_t pos = m_str.find(ch, static_cast<size_t>(nStart));
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const wchar_t* psz, int nStart) const
{
    // A start equal to the length is allowed; only an empty search text can match there.
    if (!psz || nStart < 0 || nStart > GetLength()) return -1;
    size_t pos = m_str.find(psz, static_cast<size_t>(nStart));
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(wchar_t ch) const
{
    size_t pos = m_str.rfind(ch);
    return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int CString::Replace(wchar_t chOld, wchar_t chNew)
{
    int n = 0;
    for (wchar_t& c : m_str) {
        if (c == chOld) { c = chNew; ++n; }
    }
    return n;
}

int CString::Replace(const wchar_t* pszOld, const wchar_t* pszNew)
{
    // An empty search text matches at every position, so the loop below might never end.
    if (!pszOld || !*pszOld) return 0;
    std::wstring oldText(pszOld), newText(pszNew ? pszNew : L"");
    int n = 0;
    // The search resumes behind the inserted text, so replacing L"a" with L"aa" ends: in L"a" the
    // match at 0 resumes at 2, the new end.
    for (size_t pos = m_str.find(oldText); pos != std::wstring::npos; pos = m_str.find(oldText, pos + newText.size())) {
        m_str.replace(pos, oldText.size(), newText);
        ++n;
    }
    return n;
}

CString& CString::MakeLower()
{
    for (wchar_t& c : m_str) c = static_cast<wchar_t>(std::towlower(c));
    return *this;
}

CString& CString::MakeUpper()
{
    for (wchar_t& c : m_str) c = static_cast<wchar_t>(std::towupper(c));
    return *this;
}

CString& CString::TrimRight(wchar_t ch)
{
    while (!m_str.empty() && m_str.back() == ch) m_str.pop_back();
    return *this;
}

void CString::Format(const wchar_t* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    // Measuring consumes an argument list, so it works on a copy and leaves args for the real
    // formatting.
    va_copy(copy, args);
    int n = _vscwprintf(pszFormat, copy);
    va_end(copy);
    if (n < 0) {
        m_str.clear();
    } else {
        // The measured length excludes the terminator: L"%d" with 42 measures 2, needs 3
        // characters, and 2 are kept.
        std::vector<wchar_t> buf(static_cast<size_t>(n) + 1);
        _vsnwprintf(buf.data(), buf.size(), pszFormat, args);
        m_str.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
}

wchar_t* CString::GetBuffer(int nMinLength)
{
    // The string only grows here, never shrinks, so existing text stays in the buffer. The pointer
    // is good until the string is next modified.
    if (nMinLength > GetLength()) m_str.resize(static_cast<size_t>(nMinLength));
    return &m_str[0];
}

void CString::ReleaseBuffer(int nNewLength)
{
    if (nNewLength < 0) {
        // The unused tail is still part of the string until this cut; without it GetLength would
        // count the padding.
        size_t nul = m_str.find(L'\0');
        if (nul != std::wstring::npos) m_str.resize(nul);
    } else if (static_cast<size_t>(nNewLength) <= m_str.size()) {
        m_str.resize(static_cast<size_t>(nNewLength));
    }
}

BOOL CString::LoadString(UINT nID, HINSTANCE hInstance, LANGID nLanguage)
{
    if (AfxLoadStringIn(hInstance, nID, nLanguage, m_str) || AfxLoadStringIn(hInstance, nID, kAfxEnglish, m_str))
        return TRUE;
    // A failed AfxLoadStringIn leaves its output untouched, so the old text has to be cleared
    // here.
    m_str.clear();
    return FALSE;
}

BOOL CString::LoadString(UINT nID, HINSTANCE hInstance)
{
    if (LANGID nLanguage = AfxGetResourceLanguage()) return LoadString(nID, hInstance, nLanguage);
    // With a zero buffer size LoadStringW hands out a read-only pointer into
    // the resource, so strings of any length load whole.
    const wchar_t* pRes = nullptr;
    int n = ::LoadStringW(hInstance ? hInstance : GetModuleHandleW(nullptr), nID,
                        reinterpret_cast<LPWSTR>(&pRes), 0);
    // The count is needed because resource strings are not necessarily terminated by a NUL.
    if (n <= 0 || !pRes) {
        m_str.clear();
        return FALSE;
    }
    m_str.assign(pRes, static_cast<size_t>(n));
    return TRUE;
}

std::string WideToUtf8(const CString& str)
{
    if (str.IsEmpty()) return std::string();
    // Passing the explicit length keeps the terminator out of the count: U+00E9 alone measures 2
    // bytes.
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, str, str.GetLength(), nullptr, 0, nullptr, nullptr);
    if (nBytes <= 0) return std::string();
    std::string utf8(static_cast<size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, str, str.GetLength(), &utf8[0], nBytes, nullptr, nullptr);
    return utf8;
}

CString Utf8ToWide(const std::string& utf8)
{
    if (utf8.empty()) return CString();
    const int nLength = static_cast<int>(utf8.size());
    // MB_ERR_INVALID_CHARS makes a malformed sequence fail with 0 rather than be replaced by a
    // substitute character.
    const int nChars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), nLength, nullptr, 0);
    if (nChars <= 0) return CString();
    std::wstring wide(static_cast<size_t>(nChars), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), nLength, &wide[0], nChars);
    return CString(wide);
}
