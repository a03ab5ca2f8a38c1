/*
 * Turns a registry script into a tree of keys and writes that tree to the registry or takes it out
 * again. Registering and unregistering, from a string or a resource, both end in Apply, which
 * parses the whole text, then expands the %NAME% marks of each top-level key and hands it to
 * WriteKey or RemoveKey, which recurse through its subkeys. As expansion follows parsing, a
 * replacement may hold blanks, quotes or braces without changing the script's structure.
 * Replacements must be added before registering, and the same ones before unregistering, since
 * removal compares stored values with the expanded texts.
 */
#include "ComRegistrar.h"
#include "ComRegistryView.h"
#include <cwctype>

namespace {

// Splits a script into tokens: braces and "=" stand alone, quoted texts keep
// their inner text, anything else runs to the next blank. A brace directly
// followed by more characters is part of a name ("{6B1E...}").
class CScriptTokens {
public:
    explicit CScriptTokens(const wchar_t* psz) : m_p(psz) {}

    // Returns false at the end of the script and also for a quoted text that lacks its closing
    // quote; a caller that needs a token treats both as a syntax error.
    bool Next(CString& strToken, bool& bQuoted)
    {
        bQuoted = false;
        while (*m_p && iswspace(*m_p)) ++m_p;
        if (!*m_p) return false;
        strToken.Empty();
        if (*m_p == L'\'') {
            bQuoted = true;
            for (++m_p; *m_p; ++m_p) {
                if (*m_p == L'\'') {
                    // A doubled quote stands for one: 'it''s' gives it's. The position moves to
                    // the second quote, which is then appended like any other character.
                    if (m_p[1] != L'\'') break;
                    ++m_p;
                }
                strToken += *m_p;
            }
            if (*m_p != L'\'') m_bError = true;
            else ++m_p;
            return !m_bError;
        }
        // Braces are tested only at the start of a token. An unquoted name runs on to a blank or
        // "=", so a closing brace after such a name needs a blank before it.
        if (*m_p == L'=' || ((*m_p == L'{' || *m_p == L'}') && (!m_p[1] || iswspace(m_p[1])))) {
            strToken += *m_p++;
            return true;
        }
        while (*m_p && !iswspace(*m_p) && *m_p != L'=') strToken += *m_p++;
        return true;
    }

    // Puts the position back after reading, so that ParseKey can look for an optional "=" or "{"
    // without consuming the start of the next entry.
    bool Peek(CString& strToken, bool& bQuoted)
    {
        const wchar_t* pSaved = m_p;
        bool bResult = Next(strToken, bQuoted);
        m_p = pSaved;
        return bResult;
    }

private:
    const wchar_t* m_p;
    bool m_bError = false;
};

// A quoted token is never a keyword, so a key can be named 'val' or 'NoRemove' by quoting it.
bool IsWord(const CString& strToken, bool bQuoted, const wchar_t* pszWord)
{
    return !bQuoted && strToken.CompareNoCase(pszWord) == 0;
}

// "= s 'text'": only string values are written by our scripts.
bool ParseStringValue(CScriptTokens& tokens, CString& strText)
{
    CString strToken;
    bool bQuoted = false;
    if (!tokens.Next(strToken, bQuoted) || !IsWord(strToken, bQuoted, L"s")) return false;
    return tokens.Next(strText, bQuoted);
}

bool ParseBody(CScriptTokens& tokens, RegScriptKey& parent);

// Takes over the token that ParseBody has already read, which is either a flag or the key's name.
// Flags may come in any order before the name.
bool ParseKey(CScriptTokens& tokens, CString strToken, bool bQuoted, RegScriptKey& key)
{
    for (;;) {
        if (IsWord(strToken, bQuoted, L"NoRemove")) key.bNoRemove = true;
        else if (IsWord(strToken, bQuoted, L"ForceRemove")) key.bForceRemove = true;
        else break;
        if (!tokens.Next(strToken, bQuoted)) return false;
    }
    if (!bQuoted && (strToken == L"{" || strToken == L"}" || strToken == L"=")) return false;
    key.strName = strToken;
    CString strNext;
    // From here on bQuoted describes the peeked token and no longer the name.
    if (tokens.Peek(strNext, bQuoted) && !bQuoted && strNext == L"=") {
        tokens.Next(strNext, bQuoted);
        if (!ParseStringValue(tokens, key.strDefault)) return false;
        key.bHasDefault = true;
    }
    if (tokens.Peek(strNext, bQuoted) && !bQuoted && strNext == L"{") {
        tokens.Next(strNext, bQuoted);
        // ParseBody and ParseKey call each other, one level of nesting for each pair of braces.
        return ParseBody(tokens, key);
    }
    return true;
}

// Subkeys and "val" entries of a key, up to its closing brace.
bool ParseBody(CScriptTokens& tokens, RegScriptKey& parent)
{
    CString strToken;
    bool bQuoted = false;
    while (tokens.Next(strToken, bQuoted)) {
        if (!bQuoted && strToken == L"}") return true;
        if (IsWord(strToken, bQuoted, L"val")) {
            RegScriptValue value;
            CString strEquals;
            if (!tokens.Next(value.strName, bQuoted) || !tokens.Next(strEquals, bQuoted) || strEquals != L"=")
                return false;
            if (!ParseStringValue(tokens, value.strText)) return false;
            parent.values.push_back(value);
            continue;
        }
        RegScriptKey key;
        if (!ParseKey(tokens, strToken, bQuoted, key)) return false;
        parent.subkeys.push_back(key);
    }
    // The script ended, or a token was malformed, before the closing brace.
    return false;
}

// A null result makes Parse reject the script, so no other root can be written.
HKEY RootKeyOf(const CString& strName)
{
    if (strName.CompareNoCase(L"HKCR") == 0 || strName.CompareNoCase(L"HKEY_CLASSES_ROOT") == 0)
        return HKEY_CLASSES_ROOT;
    return nullptr;
}

// Closes its key at the end of the scope, which covers the early error returns of WriteKey and
// RemoveKey. The & operator hands the bare handle to the registry calls to fill in; it does not
// close an earlier handle, so use it once per object.
class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() { if (m_hKey) RegCloseKey(m_hKey); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    HKEY* operator&() { return &m_hKey; }
    operator HKEY() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

LONG SetString(HKEY hKey, const wchar_t* pszName, const CString& strText)
{
    // The size is in bytes and includes the terminating null: "abc" is stored as (3 + 1) * 2 = 8
    // bytes.
    return RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(strText.GetString()),
                          static_cast<DWORD>((strText.GetLength() + 1) * sizeof(wchar_t)));
}

// A value goes only while it still holds what the script wrote: one that
// another program has written since is that program's.
void DeleteValueIfOurs(HKEY hKey, const wchar_t* pszName, const CString& strText)
{
    DWORD dwType = 0, cbData = 0;
    if (RegQueryValueExW(hKey, pszName, nullptr, &dwType, nullptr, &cbData) != ERROR_SUCCESS) return;
    // Another type or an oversized value cannot be what the script wrote, so it stays.
    if (dwType != REG_SZ || cbData > 64 * 1024) return;
    CString strValue;
    // One character more than the data needs, because a stored string may lack its terminating
    // null: 8 bytes give 8 / 2 + 1 = 5 characters, the last of them set to null below.
    DWORD cchBuffer = cbData / sizeof(wchar_t) + 1;
    wchar_t* pBuffer = strValue.GetBuffer(static_cast<int>(cchBuffer));
    // If the value has grown since its size was asked for, this call fails and the value is kept.
    LONG nError = RegQueryValueExW(hKey, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(pBuffer), &cbData);
    pBuffer[cchBuffer - 1] = L'\0';
    strValue.ReleaseBuffer();
    if (nError == ERROR_SUCCESS && strValue.CompareNoCase(strText) == 0) RegDeleteValueW(hKey, pszName);
}

bool IsEmptyKey(HKEY hKey)
{
    DWORD nSubkeys = 0, nValues = 0;
    if (RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &nSubkeys, nullptr, nullptr, &nValues, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    return nSubkeys == 0 && nValues == 0;
}

} // namespace

void CComRegistrar::AddReplacement(const wchar_t* pszKey, const wchar_t* pszText)
{
    // Names are stored in upper case and Expand looks them up the same way, so %module% and
    // %MODULE% are one mark. Adding a name again replaces its text.
    m_replacements[CString(pszKey).MakeUpper()] = pszText;
}

CString CComRegistrar::Expand(const CString& strText) const
{
    CString strResult;
    for (int i = 0; i < strText.GetLength(); ++i) {
        wchar_t ch = strText[i];
        // A percent sign without a partner is copied as it stands, as in "100%".
        int nEnd = ch == L'%' ? strText.Find(L'%', i + 1) : -1;
        if (nEnd < 0) {
            strResult += ch;
            continue;
        }
        CString strKey = strText.Mid(i + 1, nEnd - i - 1);
        if (strKey.IsEmpty()) {
            strResult += L'%';
        } else {
            auto it = m_replacements.find(strKey.MakeUpper());
            // An unknown name keeps its text with both percent signs.
            strResult += it != m_replacements.end() ? it->second : strText.Mid(i, nEnd - i + 1);
        }
        // Continues after the closing percent sign, so that it cannot open another mark. Inserted
        // text is not scanned again.
        i = nEnd;
    }
    return strResult;
}

// Several root blocks are allowed and their keys are appended to one list; the root itself does
// not become a key. After a failure the list may already hold the keys of earlier blocks, so Apply
// discards it.
bool CComRegistrar::Parse(const wchar_t* pszScript, HKEY* phRoot, std::vector<RegScriptKey>* pKeys) const
{
    CScriptTokens tokens(pszScript);
    CString strToken;
    bool bQuoted = false;
    while (tokens.Next(strToken, bQuoted)) {
        HKEY hRoot = RootKeyOf(strToken);
        CString strBrace;
        if (!hRoot || !tokens.Next(strBrace, bQuoted) || strBrace != L"{") return false;
        RegScriptKey root;
        if (!ParseBody(tokens, root)) return false;
        *phRoot = hRoot;
        pKeys->insert(pKeys->end(), root.subkeys.begin(), root.subkeys.end());
    }
    return true;
}

namespace {

LONG WriteKey(HKEY hParent, const RegScriptKey& key)
{
    if (key.bForceRemove) {
        // Clears the old tree first, so that nothing from an earlier registration survives. A
        // missing key is no error here.
        LONG nError = RegDeleteTreeW(hParent, key.strName);
        if (nError != ERROR_SUCCESS && nError != ERROR_FILE_NOT_FOUND) return nError;
    }
    CRegKey hKey;
    LONG nError = RegCreateKeyExW(hParent, key.strName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                  nullptr, &hKey, nullptr);
    if (nError != ERROR_SUCCESS) return nError;
    if (key.bHasDefault && (nError = SetString(hKey, nullptr, key.strDefault)) != ERROR_SUCCESS) return nError;
    for (const RegScriptValue& value : key.values) {
        if ((nError = SetString(hKey, value.strName, value.strText)) != ERROR_SUCCESS) return nError;
    }
    for (const RegScriptKey& subkey : key.subkeys) {
        if ((nError = WriteKey(hKey, subkey)) != ERROR_SUCCESS) return nError;
    }
    return ERROR_SUCCESS;
}

// A key that is not there is nothing to remove.
LONG RemoveKey(HKEY hParent, const RegScriptKey& key)
{
    // Tested before bNoRemove, so a key that carries both flags is deleted whole.
    if (key.bForceRemove) {
        LONG nError = RegDeleteTreeW(hParent, key.strName);
        return nError == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : nError;
    }
    {
        // This block ends before the delete below so that the handle is closed by then; a deleted
        // key lingers until its last handle is closed.
        CRegKey hKey;
        LONG nError = RegOpenKeyExW(hParent, key.strName, 0, KEY_READ | KEY_WRITE, &hKey);
        if (nError == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (nError != ERROR_SUCCESS) return nError;
        // Subkeys go first, since a parent can only become empty after them.
        for (const RegScriptKey& subkey : key.subkeys) {
            if ((nError = RemoveKey(hKey, subkey)) != ERROR_SUCCESS) return nError;
        }
        // The key's own values stay as well; only its subkeys have been processed.
        if (key.bNoRemove) return ERROR_SUCCESS;
        if (key.bHasDefault) DeleteValueIfOurs(hKey, nullptr, key.strDefault);
        for (const RegScriptValue& value : key.values) DeleteValueIfOurs(hKey, value.strName, value.strText);
        // RegDeleteKeyW refuses a key with subkeys but would take foreign values along, hence the
        // check.
        if (!IsEmptyKey(hKey)) return ERROR_SUCCESS;
    }
    LONG nError = RegDeleteKeyW(hParent, key.strName);
    return nError == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : nError;
}

} // namespace

void CComRegistrar::ExpandKey(RegScriptKey& key) const
{
    key.strName = Expand(key.strName);
    key.strDefault = Expand(key.strDefault);
    for (RegScriptValue& value : key.values) {
        value.strName = Expand(value.strName);
        value.strText = Expand(value.strText);
    }
    for (RegScriptKey& subkey : key.subkeys) ExpandKey(subkey);
}

HRESULT CComRegistrar::Apply(const wchar_t* pszScript, bool bRegister)
{
    HKEY hRoot = nullptr;
    std::vector<RegScriptKey> keys;
    // A syntax error anywhere is found before the registry is touched.
    if (!Parse(pszScript, &hRoot, &keys)) return DISP_E_EXCEPTION;
    for (RegScriptKey& key : keys) {
        ExpandKey(key);
        // Tested on the expanded name and for top-level keys only. With shared keys kept, removing
        // a script with ".abc" and "CLSID" skips the first and processes the second.
        if (!bRegister && m_bKeepSharedKeys && !IsKeyPerView(key.strName)) continue;
        LONG nError = bRegister ? WriteKey(hRoot, key) : RemoveKey(hRoot, key);
        // Stops at the first failure; keys handled before it stay as they are.
        if (nError != ERROR_SUCCESS) return HRESULT_FROM_WIN32(nError);
    }
    return S_OK;
}

HRESULT CComRegistrar::StringRegister(const wchar_t* pszScript)
{
    return Apply(pszScript, true);
}

HRESULT CComRegistrar::StringUnregister(const wchar_t* pszScript)
{
    return Apply(pszScript, false);
}

namespace {

// The script resource is 8-bit text in the system code page.
bool LoadScript(HINSTANCE hInstance, UINT nId, const wchar_t* pszType, CString& strScript)
{
    HRSRC hInfo = FindResourceW(hInstance, MAKEINTRESOURCEW(nId), pszType);
    if (!hInfo) return false;
    HGLOBAL hData = LoadResource(hInstance, hInfo);
    DWORD nSize = SizeofResource(hInstance, hInfo);
    const char* pData = hData ? static_cast<const char*>(LockResource(hData)) : nullptr;
    if (!pData) return false;
    // The resource carries its length and no terminating null, so the first call measures, the
    // second converts, and the null is added by hand.
    int nLength = MultiByteToWideChar(CP_ACP, 0, pData, static_cast<int>(nSize), nullptr, 0);
    wchar_t* pBuffer = strScript.GetBuffer(nLength + 1);
    MultiByteToWideChar(CP_ACP, 0, pData, static_cast<int>(nSize), pBuffer, nLength);
    pBuffer[nLength] = L'\0';
    strScript.ReleaseBuffer(nLength);
    return true;
}

} // namespace

HRESULT CComRegistrar::ResourceRegister(HINSTANCE hInstance, UINT nId, const wchar_t* pszType)
{
    CString strScript;
    if (!LoadScript(hInstance, nId, pszType, strScript)) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    return StringRegister(strScript);
}

HRESULT CComRegistrar::ResourceUnregister(HINSTANCE hInstance, UINT nId, const wchar_t* pszType)
{
    CString strScript;
    if (!LoadScript(hInstance, nId, pszType, strScript)) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
    return StringUnregister(strScript);
}
