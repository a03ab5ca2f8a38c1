#include "DeferredInstall.h"
#include "Afx.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "FileHolders.h"
#include "FolderTree.h"
#include "InstallTransaction.h"
#include "Settings.h"
#include "StagedFiles.h"
#include "StagedManifest.h"
#include "resource.h"
#include <memory>

const wchar_t* const kQuilloraMutexName = L"_QUILLORA_MUTEX_@@@_";

namespace {
const DWORD kPollMilliseconds = 100;

enum class InstallOutcome { NothingPending, Installed, Pending, Discarded };

// Only the right to wait is asked for: a mutex made by Quillora run as
// administrator, or with any stricter security, grants no more, and a refused
// open means that it exists all the same. Only "no such mutex" ends the wait.
void WaitUntilQuilloraHasExited()
{
    for (;;) {
        CHandle hMutex(OpenMutexW(SYNCHRONIZE, FALSE, kQuilloraMutexName));
        if (!hMutex && GetLastError() == ERROR_FILE_NOT_FOUND) return;
        hMutex.Close();
        Sleep(kPollMilliseconds);
    }
}

// One installation at a time per install folder: Quillora may start one at
// every exit.
CString InstallLockName(const CString& strInstallFolder)
{
    CString strFolder = strInstallFolder;
    strFolder.MakeLower();
    unsigned long long nHash = 14695981039346656037ull;
    for (int i = 0; i < strFolder.GetLength(); ++i) nHash = (nHash ^ strFolder[i]) * 1099511628211ull;
    CString strName;
    strName.Format(L"QuilloraUpdaterInstall-%016llx", nHash);
    return strName;
}

bool StartQuillora(const CString& strInstallFolder)
{
    CString strProgram = strInstallFolder + L"\\quillora.exe";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(strProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, strInstallFolder, &si, &pi)) {
        LogFailure(L"starting quillora.exe", L"CreateProcessW", GetLastError());
        return false;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

// A pending update that can never be installed is dropped whole, and
// "version" names again the version whose files are installed, so that the
// wizard offers the update anew.
void DiscardPendingUpdate(const InstallFolders& folders, const StagedManifest* pManifest)
{
    if (pManifest && !pManifest->strInstalledVersion.IsEmpty()) WriteSetting(L"version", pManifest->strInstalledVersion);
    WriteSetting(L"update-cache", L"");
    DeleteFolderTree(folders.strStaging);
}

// Whether a path of the update may pass what the system's plain paths take
// (MAX_PATH, less room for a name in a folder). An update without a record
// of its files is assumed to.
bool NeedsLongPaths(const StagedManifest* pManifest)
{
    if (!pManifest) return true;
    const int nRoom = MAX_PATH - 12;
    const int nBase = GetUpdateWorkFolder().GetLength() + 16;   // the backups
    if (nBase >= nRoom) return true;
    const int nFolder = GetUpdateFolder().GetLength();
    for (const StagedFile& file : pManifest->files) {
        if (nFolder + file.strPath.GetLength() >= nRoom) return true;
    }
    return false;
}

// A committed update is in place; its clean-up (the pending mark, the
// backups, the staging folder) is left to the caller in pCommitted, so that
// Quillora can start first.
InstallOutcome InstallPendingUpdate(InstallFailure& failure, std::unique_ptr<CInstallTransaction>& pCommitted)
{
    const InstallFolders folders = GetInstallFolders(true);
    {
        CInstallTransaction earlier(folders);
        const JournalState recovered = earlier.Recover(failure);
        if (recovered == JournalState::Committed) return InstallOutcome::Installed;
        if (recovered == JournalState::Planned) return InstallOutcome::Pending;
        if (ReadSetting(L"update-cache", L"").IsEmpty()) {
            earlier.RemoveLeftovers();
            return InstallOutcome::NothingPending;
        }
    }

    // A link in the place of the staging folder (or of its work folder) is
    // removed, never entered; what it pointed to is no staged update.
    if (IsLinkPath(folders.strStaging) || IsLinkPath(folders.strWork)) {
        failure = { L"\\update", L"GetFileAttributesW", ERROR_CANT_ACCESS_FILE, false };
        if (MakeRealFolder(folders.strStaging) && IsLinkPath(folders.strWork)) MakeRealFolder(folders.strWork);
        DiscardPendingUpdate(folders, nullptr);
        return InstallOutcome::Discarded;
    }
    const CString strManifest = ExtendedLengthPath(GetStagedManifestPath());
    StagedManifest manifest;
    const bool bHasManifest = GetFileAttributesW(strManifest) != INVALID_FILE_ATTRIBUTES;
    if (bHasManifest && !ReadStagedManifest(strManifest, manifest)) {
        failure = { L"\\update\\update\\manifest", L"ReadStagedManifest", ERROR_FILE_INVALID, false };
        DiscardPendingUpdate(folders, nullptr);
        return InstallOutcome::Discarded;
    }
    const StagedManifest* pManifest = bHasManifest ? &manifest : nullptr;
    // The system's plain paths cost less per call; the long form only where
    // a path needs it.
    const InstallFolders run = NeedsLongPaths(pManifest) ? folders : GetInstallFolders(false);
    std::vector<CString> files;
    std::vector<char> installed;
    if (!CollectStagedFiles(run, pManifest, files, installed, failure)) {
        DiscardPendingUpdate(folders, pManifest);
        return InstallOutcome::Discarded;
    }
    auto pTransaction = std::make_unique<CInstallTransaction>(run);
    if (!pTransaction->Apply(files, failure, &installed)) {
        if (failure.bCanPass) return InstallOutcome::Pending;
        DiscardPendingUpdate(folders, pManifest);
        return InstallOutcome::Discarded;
    }
    pCommitted = std::move(pTransaction);
    return InstallOutcome::Installed;
}

void LogInstallOutcome(InstallOutcome outcome, const InstallFailure& failure)
{
    switch (outcome) {
    case InstallOutcome::NothingPending: LogLine(L"install: nothing pending"); return;
    case InstallOutcome::Installed: LogLine(L"install: the update is in place"); return;
    case InstallOutcome::Pending: LogFailure(L"install: still pending, " + failure.strPath, failure.strCall, failure.dwError); return;
    case InstallOutcome::Discarded: LogFailure(L"install: discarded, " + failure.strPath, failure.strCall, failure.dwError); return;
    }
}

CString LoadText(UINT nID)
{
    CString str;
    str.LoadString(nID);
    return str;
}

// Which file, why, which program holds it where the system can tell, and
// the failed call for whoever helps the user.
CString FailureText(InstallOutcome outcome, const InstallFailure& failure)
{
    const CString strFile = failure.strPath.Mid(1);
    CString strText;
    if (outcome == InstallOutcome::Pending) {
        CString strHolders = DescribeFileHolders(GetModuleFolder() + failure.strPath);
        if (strHolders.IsEmpty()) strHolders = LoadText(IDS_INSTALL_ANOTHER_PROGRAM);
        strText.Format(LoadText(IDS_INSTALL_FILE_IN_USE), strFile.GetString(), strHolders.GetString());
    } else {
        strText.Format(LoadText(IDS_INSTALL_CANT_REPLACE), strFile.GetString());
    }
    CString strDetail;
    strDetail.Format(LoadText(IDS_INSTALL_FAILED_CALL), failure.strCall.GetString(), failure.dwError);
    return strText + L"\n\n" + strDetail;
}
}

void RemoveInstallLeftovers()
{
    CHandle hLock(CreateMutexW(nullptr, FALSE, InstallLockName(GetModuleFolder())));
    const DWORD dwWait = hLock ? WaitForSingleObject(hLock, 0) : WAIT_FAILED;
    if (dwWait != WAIT_OBJECT_0 && dwWait != WAIT_ABANDONED) return;
    const InstallFolders folders = GetInstallFolders(true);
    if (GetFileAttributesW(folders.strJournal) == INVALID_FILE_ATTRIBUTES &&
        ReadSetting(L"update-cache", L"").IsEmpty())
        CInstallTransaction(folders).RemoveLeftovers();
    ReleaseMutex(hLock);
}

void RunDeferredInstall()
{
    const CString strInstallFolder = GetModuleFolder();
    CHandle hLock(CreateMutexW(nullptr, FALSE, InstallLockName(strInstallFolder)));
    if (hLock) WaitForSingleObject(hLock, INFINITE);

    WaitUntilQuilloraHasExited();
    LogLine(L"install: Quillora has exited");
    InstallFailure failure;
    std::unique_ptr<CInstallTransaction> pCommitted;
    const InstallOutcome outcome = InstallPendingUpdate(failure, pCommitted);
    // Quillora is back as soon as its files are in place; the clean-up
    // follows, still under the lock, so no other run sees it half done.
    const bool bStarted = StartQuillora(strInstallFolder);
    if (bStarted) LogLine(L"install: started quillora.exe");
    if (pCommitted) {
        pCommitted->Complete();
        LogLine(L"install: removed the backups and the staging folder");
    }
    if (hLock) ReleaseMutex(hLock);
    LogInstallOutcome(outcome, failure);

    if (outcome == InstallOutcome::Pending || outcome == InstallOutcome::Discarded)
        AfxMessageBox(FailureText(outcome, failure), MB_OK, 0);
    if (!bStarted) {
        AfxMessageBox(LoadText(IDS_QUILLORA_START_FAILED), MB_OK, 0);
    }
}
