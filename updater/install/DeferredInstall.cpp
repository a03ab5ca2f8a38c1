#include "DeferredInstall.h"
#include "FolderTree.h"
#include "Settings.h"
#include "SupportContact.h"
#include "Afx.h"

const wchar_t* const kQuilloraMutexName = L"_QUILLORA_MUTEX_@@@_";

namespace {
// The access mask Quillora's own installer has always used; the mutex only
// has to exist for the open to succeed.
const DWORD kMutexProbeAccess = 0x1F0003;
const DWORD kPollMilliseconds = 100;

void WaitUntilQuilloraHasExited()
{
    for (;;) {
        HANDLE hMutex = OpenMutexW(kMutexProbeAccess, FALSE, kQuilloraMutexName);
        if (!hMutex) return;
        CloseHandle(hMutex);
        Sleep(kPollMilliseconds);
    }
}

bool StartQuillora(const CString& strInstallFolder)
{
    CString strProgram = strInstallFolder + L"\\quillora.exe";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(strProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, strInstallFolder, &si, &pi)) {
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}
}

void RunDeferredInstall()
{
    WaitUntilQuilloraHasExited();

    CString strInstallFolder = GetModuleFolder();
    CString strStaging = GetUpdateFolder();
    // A file that could not be copied (held open by another program, say)
    // keeps the update pending, so the next run tries again instead of
    // leaving a mix of old and new files for good.
    if (CopyFolderTree(strStaging, strInstallFolder)) {
        DeleteFolderTree(strStaging);
        WriteSetting(L"update-cache", L"");
    }

    if (!StartQuillora(strInstallFolder)) {
        CString strMessage = CString(L"Load the Quillora error!\n\nPlease contact ") + kSupportEmail + L" for help.";
        AfxMessageBox(strMessage, MB_OK, 0);
    }
}
