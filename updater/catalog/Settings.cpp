#include "Settings.h"
#include "AfxModulePath.h"
#include "AfxMutexHold.h"
#include "DiagnosticLog.h"
#include "FolderLockName.h"
#include "UpdatePolicy.h"

const wchar_t* const kDefaultUpdateURL = L"https://update.quillora.com/update/en/";
const wchar_t* const kVersionBeforeUpdateKey = L"version-before-update";
const wchar_t kSkippedVersionKey[] = L"skipped-version";

namespace {
const wchar_t kSection[] = L"Settings";
const int kValueBufferChars = 255;

// Filled on first use; an empty value leaves the cache empty, so the next
// call reads the file again. Only the worker threads use them, one at a time.
CString g_strUpdateURL;
CString g_strInstalledVersion;

// Runs of one install folder read and write its settings at once (the
// first /check of several draws the rollout number), and the system
// rewrites the whole file on every write: a read beside a write could see
// it half written, missing UpdateURL say. One machine-wide lock per install
// folder, held only for each read or write; a holder that was killed leaves
// it to the next.
HANDLE SettingsMutex()
{
    static const HANDLE s_hMutex = CreateMutexW(nullptr, FALSE, FolderLockName(L"Settings", GetModuleFolder()));
    return s_hMutex;
}
const DWORD kSettingsWaitMs = 5000;

CString ReadProfileValue(const wchar_t* pszKey, const wchar_t* pszDefault)
{
    wchar_t szValue[kValueBufferChars] = {};
    CMutexHold lock(SettingsMutex(), kSettingsWaitMs);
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

CString GetRollbackSetFolder()
{
    return GetUpdateWorkFolder() + L"\\rollback";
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
    BOOL bWritten = FALSE;
    DWORD dwError = ERROR_SUCCESS;
    {
        CMutexHold lock(SettingsMutex(), kSettingsWaitMs);
        bWritten = WritePrivateProfileStringW(kSection, pszKey, pszValue, GetSettingsPath());
        dwError = GetLastError();
    }
    if (bWritten) return true;
    LogFailure(CString(L"writing the setting ") + pszKey, L"WritePrivateProfileStringW", dwError);
    SetLastError(dwError);
    return false;
}

bool ReplaceSetting(const wchar_t* pszKey, const wchar_t* pszValue,
                    bool (*pfnReplaces)(const CString& strCurrent, const CString& strNew))
{
    // The lock is the process's own while held, so the read and the write
    // below take it again.
    CMutexHold lock(SettingsMutex(), kSettingsWaitMs);
    if (!pfnReplaces(ReadProfileValue(pszKey, L""), pszValue)) return false;
    return WriteSetting(pszKey, pszValue);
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
