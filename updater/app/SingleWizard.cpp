#include "SingleWizard.h"
#include "DiagnosticLog.h"
#include "ResString.h"
#include "resource.h"
#include <cstdio>

namespace {
CString UpperCase(const CString& str)
{
    CString strUpper = str;
    if (!strUpper.IsEmpty()) CharUpperBuffW(strUpper.GetBuffer(strUpper.GetLength()), static_cast<DWORD>(strUpper.GetLength()));
    strUpper.ReleaseBuffer(str.GetLength());
    return strUpper;
}

// A claim's name: the same for every spelling of the folder's letter
// case, and short whatever the folder's length.
CString ClaimName(const wchar_t* pszKind, const CString& strInstallFolder)
{
    const CString strKey = UpperCase(strInstallFolder);
    unsigned long long nHash = 14695981039346656037ULL;
    for (int i = 0; i < strKey.GetLength(); ++i) {
        nHash ^= static_cast<unsigned short>(strKey[i]);
        nHash *= 1099511628211ULL;
    }
    wchar_t szName[64];
    swprintf(szName, 64, L"Global\\QuilloraUpdater%s-%016llx", pszKind, nHash);
    return CString(szName);
}

CString FolderOf(const CString& strPath)
{
    const int nSlash = strPath.ReverseFind(L'\\');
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
    return FALSE;
}
}

CSingleWizard::CSingleWizard(const CString& strInstallFolder)
    : m_strInstallFolder(strInstallFolder)
{
    HANDLE hClaim = CreateMutexW(nullptr, FALSE, ClaimName(L"Wizard", strInstallFolder));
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
    for (DWORD dwStart = GetTickCount(); GetTickCount() - dwStart < kStartingMilliseconds; Sleep(100)) {
        EnumWindows(FindWizard, reinterpret_cast<LPARAM>(&search));
        if (search.hFound) break;
    }
    if (!search.hFound) return;
    if (IsIconic(search.hFound)) ShowWindow(search.hFound, SW_RESTORE);
    SetForegroundWindow(search.hFound);
}

CBackgroundDownloadMark::CBackgroundDownloadMark(const CString& strInstallFolder)
    : m_hMark(CreateMutexW(nullptr, FALSE, ClaimName(L"Download", strInstallFolder)))
{
    if (!m_hMark) LogFailure(L"download: marking the background download", L"CreateMutexW", GetLastError());
}

bool IsBackgroundDownloadRunning(const CString& strInstallFolder)
{
    CHandle hMark(OpenMutexW(SYNCHRONIZE, FALSE, ClaimName(L"Download", strInstallFolder)));
    return hMark || GetLastError() == ERROR_ACCESS_DENIED;
}
