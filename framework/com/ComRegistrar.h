// CComRegistrar: applies a registry script (a "REGISTRY" resource) under
// HKEY_CLASSES_ROOT, or removes what it wrote.
//
// Script form:   HKCR { key... }
//   key:         [NoRemove|ForceRemove] name [= s 'text'] [{ key... | val name = s 'text' ... }]
// Names and texts may be quoted with ' ('' stands for a quote); %NAME% is
// replaced by the text given to AddReplacement, %% by a percent sign.
// "NoRemove" keys stay at removal; a "ForceRemove" key is deleted with all
// below it before it is written, and deleted whole at removal; any other key
// is removed only when nothing the script does not name is left in it, and
// a value of such a key only while it still holds the script's text.
#pragma once
#include <windows.h>
#include <map>
#include <vector>
#include "AfxString.h"

struct RegScriptValue {
    CString strName;    // empty for the default value
    CString strText;
};

struct RegScriptKey {
    CString strName;
    bool bNoRemove = false;
    bool bForceRemove = false;
    bool bHasDefault = false;
    CString strDefault;
    std::vector<RegScriptValue> values;
    std::vector<RegScriptKey> subkeys;
};

class CComRegistrar {
public:
    void AddReplacement(const wchar_t* pszKey, const wchar_t* pszText);
    // Removal leaves the keys that both registry views share (everything
    // but "CLSID" and "Interface"): another build of the server still uses
    // them.
    void KeepSharedKeys(bool bKeep) { m_bKeepSharedKeys = bKeep; }

    HRESULT ResourceRegister(HINSTANCE hInstance, UINT nId, const wchar_t* pszType);
    HRESULT ResourceUnregister(HINSTANCE hInstance, UINT nId, const wchar_t* pszType);
    HRESULT StringRegister(const wchar_t* pszScript);
    HRESULT StringUnregister(const wchar_t* pszScript);

    // Parses a script into the keys below its root; false on a syntax error.
    bool Parse(const wchar_t* pszScript, HKEY* phRoot, std::vector<RegScriptKey>* pKeys) const;

private:
    HRESULT Apply(const wchar_t* pszScript, bool bRegister);
    CString Expand(const CString& strText) const;
    void ExpandKey(RegScriptKey& key) const;

    std::map<CString, CString> m_replacements;
    bool m_bKeepSharedKeys = false;
};
