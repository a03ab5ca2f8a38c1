/*
 * Decides whether the install belongs to all users, first by the stored setting and, failing that,
 * by trying to create a file in the program's folder.
 */
#include "InstallScope.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "Settings.h"

const wchar_t kScopeKey[] = L"Scope";
const wchar_t kScopeMachine[] = L"machine";

bool CanCreateFileIn(const CString& strFolder)
{
    CString strProbe;
    // The process id keeps probes of processes running at the same time apart.
    strProbe.Format(L"%s\\~write-probe-%lu.tmp", strFolder.GetString(), GetCurrentProcessId());
    CHandle hProbe(CreateFileW(strProbe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (hProbe) return true;
    const DWORD dwError = GetLastError();
    // Only a refusal says the folder is not ours; a leftover probe is not one.
    if (dwError == ERROR_FILE_EXISTS) return true;
    LogFailure(L"scope: making a file in the install folder", L"CreateFileW", dwError);
    // Errors other than a refusal, such as a full disk, count as writable, so they do not make the
    // install per-machine.
    return dwError != ERROR_ACCESS_DENIED && dwError != ERROR_WRITE_PROTECT;
}

bool IsPerMachineInstall()
{
    if (ReadSetting(kScopeKey, L"").CompareNoCase(kScopeMachine) == 0) return true;
    return !CanCreateFileIn(GetModuleFolder());
}
