#include "Settings.h"
#include "AfxModulePath.h"
#include "DiagnosticLog.h"
#include "UpdatePolicy.h"

const wchar_t* const kDefaultUpdateURL = L"https://update.quillora.com/update/en/";
const wchar_t* const kVersionBeforeUpdateKey = L"version-before-update";

namespace {
const wchar_t kSection[] = L"Settings";
const int kValueBufferChars = 255;

// Filled on first use; an empty value leaves the cache empty, so the next
// call reads the file again. Only the worker threads use them, one at a time.
CString g_strUpdateURL;
CString g_strInstalledVersion;

CString ReadProfileValue(const wchar_t* pszKey, const wchar_t* pszDefault)
{
    wchar_t szValue[kValueBufferChars] = {};
    GetPrivateProfileStringW(kSection, pszKey, pszDefault, szValue, kValueBufferChars, GetSettingsPath());
    return CString(szValue);
}
}

CString GetModuleFolder()
{
    const CString strPath = AfxGetModuleFilePath(nullptr);
    int nSlash = strPath.ReverseFind(L'\\');
    return nSlash >= 0 ? strPath.Left(nSlash) : strPath;
}

CString GetSettingsPath()
{
    return GetModuleFolder() + L"\\config\\update.ini";
}

CString GetUpdateFolder()
{
    return GetModuleFolder() + L"\\update";
}

CString GetUpdateWorkFolder()
{
    return GetUpdateFolder() + L"\\update";
}

CString GetDiagnosticLogPath()
{
    return GetModuleFolder() + L"\\config\\updater.log";
}

CString ReadSetting(const wchar_t* pszKey, const wchar_t* pszDefault)
{
    return ReadProfileValue(pszKey, pszDefault);
}

bool WriteSetting(const wchar_t* pszKey, const wchar_t* pszValue)
{
    if (WritePrivateProfileStringW(kSection, pszKey, pszValue, GetSettingsPath())) return true;
    LogFailure(CString(L"writing the setting ") + pszKey, L"WritePrivateProfileStringW", GetLastError());
    return false;
}

CString GetUpdateURL()
{
    if (!g_strUpdateURL.IsEmpty()) return g_strUpdateURL;
    // The machine's policy is read before the settings and wins over them.
    const CString& strPolicyURL = GetUpdatePolicy().strUpdateURL;
    g_strUpdateURL = strPolicyURL.IsEmpty() ? ReadProfileValue(L"UpdateURL", kDefaultUpdateURL) : strPolicyURL;
    return g_strUpdateURL;
}

CString GetInstalledVersion()
{
    if (g_strInstalledVersion.IsEmpty()) g_strInstalledVersion = ReadSetting(L"version", L"1.0.0");
    return g_strInstalledVersion;
}
