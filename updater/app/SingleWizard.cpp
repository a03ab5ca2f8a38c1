/*
 * Wizards and background downloads find each other through named mutexes derived from the install
 * folder. Nobody waits on or owns these mutexes: the name merely existing is the signal, and it
 * lasts while a handle to it is open, which Windows closes even when a process dies. A mutex does
 * not lead to its holder's window, so bringing the running wizard forward takes a separate search
 * by title and program folder.
 */
#include "SingleWizard.h"
#include "DiagnosticLog.h"
#include "FolderLockName.h"
#include "ResString.h"
#include "resource.h"

namespace {
CString FolderOf(const CString& strPath)
{
    const int nSlash = strPath.ReverseFind(L'\\');
    // "C:\App\Updater.exe" gives "C:\App", so the install folder compared with it must have no
    // trailing backslash.
    return nSlash >= 0 ? strPath.Left(nSlash) : CString();
}

struct WizardSearch {
    CString strTitle;
    CString strInstallFolder;
    HWND hFound = nullptr;
};

// A top-level window of another process with the wizard's title whose
// program lies in the same install folder.
BOOL CALLBACK FindWizard(HWND hWnd, LPARAM lParam)
{
    WizardSearch* pSearch = reinterpret_cast<WizardSearch*>(lParam);
    wchar_t szTitle[128] = {};
    if (!IsWindowVisible(hWnd) || !GetWindowTextW(hWnd, szTitle, 128) || pSearch->strTitle != szTitle) return TRUE;
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessId);
    if (dwProcessId == GetCurrentProcessId()) return TRUE;
    CHandle hProcess(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId));
    if (!hProcess) return TRUE;
    wchar_t szImage[MAX_PATH * 2] = {};
    DWORD dwChars = MAX_PATH * 2;
    if (!QueryFullProcessImageNameW(hProcess.Get(), 0, szImage, &dwChars)) return TRUE;
    if (FolderOf(CString(szImage)).CompareNoCase(pSearch->strInstallFolder) != 0) return TRUE;
    pSearch->hFound = hWnd;
    // FALSE ends the enumeration, so the first match is kept.
    return FALSE;
}
}

CSingleWizard::CSingleWizard(const CString& strInstallFolder)
    : m_strInstallFolder(strInstallFolder)
{
    HANDLE hClaim = CreateMutexW(nullptr, FALSE, FolderLockName(L"Wizard", strInstallFolder));
    // Read at once, before another call can overwrite it: CreateMutexW succeeds on an existing
    // name too, and only this code tells the difference.
    const DWORD dwError = GetLastError();
    m_hClaim = CHandle(hClaim);
    // A claim of another user's wizard is refused to us, and is a claim too.
    // Any other failure to claim must not keep the user from updating.
    m_bFirst = hClaim ? dwError != ERROR_ALREADY_EXISTS : dwError != ERROR_ACCESS_DENIED;
}

void CSingleWizard::ShowRunningWizard() const
{
    const DWORD kStartingMilliseconds = 3000;
    WizardSearch search;
    search.strTitle = LoadResString(IDS_WINDOW_TITLE);
    search.strInstallFolder = m_strInstallFolder;
    // The unsigned difference survives the tick count's wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
    for (DWORD dwStart = GetTickCount(); GetTickCount() - dwStart < kStartingMilliseconds; Sleep(100)) {
        EnumWindows(FindWizard, reinterpret_cast<LPARAM>(&search));
        if (search.hFound) break;
    }
    if (!search.hFound) return;
    if (IsIconic(search.hFound)) ShowWindow(search.hFound, SW_RESTORE);
    SetForegroundWindow(search.hFound);
}

CBackgroundDownloadMark::CBackgroundDownloadMark(const CString& strInstallFolder)
    : m_hMark(CreateMutexW(nullptr, FALSE, FolderLockName(L"Download", strInstallFolder)))
{
    // The download goes on unmarked; a wizard refused meanwhile may take it for another wizard.
    if (!m_hMark) LogFailure(L"download: marking the background download", L"CreateMutexW", GetLastError());
}

bool IsBackgroundDownloadRunning(const CString& strInstallFolder)
{
    CHandle hMark(OpenMutexW(SYNCHRONIZE, FALSE, FolderLockName(L"Download", strInstallFolder)));
    // Access denied means the mark exists but belongs to another user.
    return hMark || GetLastError() == ERROR_ACCESS_DENIED;
}
