#include "Settings.h"
#include "AfxModulePath.h"
#include "AfxMutexHold.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "FileBytes.h"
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
CLockPatience g_settingsPatience(kSettingsWaitMs, 50);

// Held for one read or write; a lock held past its time by another process
// is said once and then waited for only briefly.
class CSettingsHold {
public:
    CSettingsHold() : m_hold(SettingsMutex(), g_settingsPatience.WaitMs())
    {
        if (g_settingsPatience.Note(m_hold))
            LogLine(L"settings: another process holds the settings' lock past 5000 ms; this run waits for it only "
                    L"briefly from now on");
    }

private:
    CMutexHold m_hold;
};

// Far above any settings file this updater writes.
const unsigned long long kMaxSettingsBytes = 1u << 20;

// The settings file's bytes under a new name beside it; pszCall and dwError
// say what failed. A file not there yet gives an empty copy.
bool CopyBesideItself(const CString& strPath, const CString& strCopy, const wchar_t*& pszCall, DWORD& dwError)
{
    std::string bytes;
    FileReadFailure failure;
    if (!ReadWholeFile(strPath, kMaxSettingsBytes, bytes, &failure) && failure.dwError != ERROR_FILE_NOT_FOUND) {
        pszCall = failure.pszCall;
        dwError = failure.dwError;
        return false;
    }
    CHandle hCopy(CreateFileW(strCopy, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD dwWritten = 0;
    if (hCopy == INVALID_HANDLE_VALUE) {
        pszCall = L"CreateFileW";
        dwError = GetLastError();
        return false;
    }
    if (!WriteFile(hCopy, bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr) ||
        dwWritten != bytes.size()) {
        pszCall = L"WriteFile";
        dwError = GetLastError();
        return false;
    }
    return true;
}

// The system rewrites the whole file for each value; it does so on a copy,
// which then takes the file's name in one step, so that a run killed while
// it writes leaves the settings as they were, never half a file.
bool WriteProfileValue(const wchar_t* pszKey, const wchar_t* pszValue, const wchar_t*& pszCall, DWORD& dwError)
{
    const CString strPath = GetSettingsPath();
    const CString strCopy = strPath + kPartialFileSuffix;
    if (!CopyBesideItself(strPath, strCopy, pszCall, dwError)) return false;
    if (!WritePrivateProfileStringW(kSection, pszKey, pszValue, strCopy)) {
        pszCall = L"WritePrivateProfileStringW";
        dwError = GetLastError();
        return false;
    }
    if (!MoveFileExW(strCopy, strPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        pszCall = L"MoveFileExW";
        dwError = GetLastError();
        return false;
    }
    return true;
}

CString ReadProfileValue(const wchar_t* pszKey, const wchar_t* pszDefault)
{
    wchar_t szValue[kValueBufferChars] = {};
    CSettingsHold lock;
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
    bool bWritten = false;
    const wchar_t* pszCall = L"";
    DWORD dwError = ERROR_SUCCESS;
    {
        CSettingsHold lock;
        bWritten = WriteProfileValue(pszKey, pszValue, pszCall, dwError);
    }
    if (bWritten) return true;
    LogFailure(CString(L"writing the setting ") + pszKey, pszCall, dwError);
    SetLastError(dwError);
    return false;
}

bool ReplaceSetting(const wchar_t* pszKey, const wchar_t* pszValue,
                    bool (*pfnReplaces)(const CString& strCurrent, const CString& strNew))
{
    // The lock is the process's own while held, so the read and the write
    // below take it again.
    CSettingsHold lock;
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
