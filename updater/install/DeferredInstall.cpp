#include "DeferredInstall.h"
#include "Afx.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "Fingerprint.h"
#include "FileHolders.h"
#include "DeferredRollback.h"
#include "InstallLock.h"
#include "FolderTree.h"
#include "InstallTransaction.h"
#include "ItemPath.h"
#include "RollbackSet.h"
#include "Settings.h"
#include "StagedFiles.h"
#include "StagedManifest.h"
#include "UninstallEntry.h"
#include "resource.h"
#include <functional>
#include <map>
#include <set>

const wchar_t* const kQuilloraMutexName = L"_QUILLORA_MUTEX_@@@_";

namespace {
enum class InstallOutcome { NothingPending, Installed, Pending, Discarded };

// An update waits for /install, or an installation was cut short.
bool IsInstallWorkLeft()
{
    return GetFileAttributesW(GetInstallFolders(true).strJournal) != INVALID_FILE_ATTRIBUTES ||
           !ReadSetting(L"update-cache", L"").IsEmpty();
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

// The version whose files are installed: recorded by the finish page beside
// "update-cache", else in the record of the staged files.
CString VersionBeforeUpdate(const StagedManifest* pManifest)
{
    const CString strRecorded = ReadSetting(kVersionBeforeUpdateKey, L"");
    if (!strRecorded.IsEmpty()) return strRecorded;
    if (pManifest) return pManifest->strInstalledVersion;
    return CString();
}

// A pending update that can never be installed is dropped whole, and
// "version" names again the version whose files are installed, so that the
// wizard offers the update anew.
void DiscardPendingUpdate(const InstallFolders& folders, const StagedManifest* pManifest)
{
    const CString strVersion = VersionBeforeUpdate(pManifest);
    if (!strVersion.IsEmpty()) WriteSetting(L"version", strVersion);
    WriteSetting(kVersionBeforeUpdateKey, L"");
    WriteSetting(L"update-cache", L"");
    // The last installation's rollback set stays: it still describes what
    // is installed.
    DeleteFolderTreeExcept(folders.strStaging, RollbackSetFolderOf(folders));
}

// Whether a path of the update may pass what the system's plain paths take
// (MAX_PATH, less room for a name in a folder). An update without a record
// of its files is assumed to.
bool NeedsLongPaths(const StagedManifest* pManifest)
{
    if (!pManifest) return true;
    const int nRoom = MAX_PATH - 12;
    const int nBase = GetUpdateWorkFolder().GetLength() + 34;   // the backups
    if (nBase >= nRoom) return true;
    const int nFolder = GetUpdateFolder().GetLength();
    for (const StagedFile& file : pManifest->files) {
        if (nFolder + file.strPath.GetLength() >= nRoom) return true;
    }
    for (const StagedRemoval& removal : pManifest->removals) {
        if (nFolder + removal.strPath.GetLength() >= nRoom) return true;
    }
    return false;
}

// The updater's own program file, under whatever name it runs.
bool IsRunningUpdater(const CString& strPath)
{
    const CString strOwn = GetModuleFolder() + strPath;
    wchar_t szModule[MAX_PATH] = {};
    const DWORD dwLength = GetModuleFileNameW(nullptr, szModule, MAX_PATH);
    if (dwLength == 0 || dwLength >= MAX_PATH) return false;
    return CompareStringOrdinal(strOwn, strOwn.GetLength(), szModule, static_cast<int>(dwLength), TRUE) == CSTR_EQUAL;
}

// The installed files that left the release and are still exactly what an
// earlier release shipped (a path may be listed with the fingerprints of
// several); a file changed since, by the user or another program, is kept.
// A path that the update puts a file at is never removed.
std::vector<CString> RemovalsStillAsShipped(const InstallFolders& run, const StagedManifest* pManifest,
                                            const std::vector<CString>& files)
{
    std::vector<CString> removals;
    if (!pManifest) return removals;
    std::set<CString> staged;
    for (CString strPath : files) staged.insert(strPath.MakeLower());
    std::map<CString, std::pair<CString, std::set<CString>>> byPath;   // lowercase path: path, fingerprints
    for (const StagedRemoval& removal : pManifest->removals) {
        CString strKey = removal.strPath;
        if (staged.count(strKey.MakeLower())) continue;
        if (IsKeptFromRemoval(removal.strPath) || IsRunningUpdater(removal.strPath)) {
            LogLine(L"install: kept " + removal.strPath + L", which no removal may take");
            continue;
        }
        auto& entry = byPath[strKey];
        entry.first = removal.strPath;
        CString strFingerprint = removal.strFingerprint;
        entry.second.insert(strFingerprint.MakeLower());
    }
    for (const auto& path : byPath) {
        const CString strInstalled = run.strInstall + path.second.first;
        const DWORD dwAttributes = GetFileAttributesW(strInstalled);
        if (dwAttributes == INVALID_FILE_ATTRIBUTES || (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (path.second.second.count(GetFileFingerprint(strInstalled))) removals.push_back(path.second.first);
        else LogLine(L"install: kept " + path.second.first + L", which left the release but was changed since it was shipped");
    }
    return removals;
}

// What the installation replaces and removes stays as the rollback set,
// unless the policy or the setting turns it off, or the version to return
// to is not known.
void KeepRollbackSetIfAsked(CInstallTransaction& transaction, const StagedManifest* pManifest)
{
    if (!IsRollbackSetKept()) {
        LogLine(L"install: KeepRollback 0: nothing is kept for /rollback");
        return;
    }
    const CString strFrom = VersionBeforeUpdate(pManifest);
    const CString strTo = ReadSetting(L"version", L"");
    if (strFrom.IsEmpty() || strTo.IsEmpty()) {
        LogLine(L"install: the version before the update is not recorded; nothing is kept for /rollback");
        return;
    }
    transaction.KeepRollbackSet(strFrom, strTo);
}

// Puts the checked files in place; the commit and the clean-up after it
// are two steps, and afterCommit comes between: Quillora starts as soon as
// its files are in place, and the backups and the staging folder go after.
InstallOutcome ApplyStagedFiles(const InstallFolders& folders, const StagedManifest* pManifest, InstallFailure& failure,
                                const std::function<void()>& afterCommit, const PrecheckedFiles& prechecked)
{
    // The system's plain paths cost less per call; the long form only where
    // a path needs it.
    const InstallFolders run = NeedsLongPaths(pManifest) ? folders : GetInstallFolders(false);
    std::vector<CString> files;
    std::vector<char> installed;
    if (!CollectStagedFiles(run, pManifest, files, installed, failure, &prechecked)) {
        if (failure.bCanPass) return InstallOutcome::Pending;
        DiscardPendingUpdate(folders, pManifest);
        return InstallOutcome::Discarded;
    }
    CInstallTransaction transaction(run);
    transaction.RemoveAlso(RemovalsStillAsShipped(run, pManifest, files));
    KeepRollbackSetIfAsked(transaction, pManifest);
    switch (transaction.Apply(files, failure, &installed)) {
    case ApplyResult::Committed:
        afterCommit();
        transaction.CleanUp();
        LogLine(L"install: removed the backups and the staging folder");
        return InstallOutcome::Installed;
    case ApplyResult::UndoUnfinished:
        // Never discarded while something is not back: the next run
        // finishes the undo first.
        return InstallOutcome::Pending;
    case ApplyResult::Undone:
        break;
    }
    if (failure.bCanPass) return InstallOutcome::Pending;
    DiscardPendingUpdate(folders, pManifest);
    return InstallOutcome::Discarded;
}

// While Quillora still runs: the recorded files of a pending update are
// read against their fingerprints and flushed now, so that its downtime
// holds little more than the renames. Nothing is changed; whatever is not
// as it should be is left to the full check after Quillora's exit.
void PrecheckPendingUpdate(PrecheckedFiles& prechecked)
{
    const InstallFolders folders = GetInstallFolders(true);
    if (ReadSetting(L"update-cache", L"").IsEmpty() || IsLinkPath(folders.strStaging) || IsLinkPath(folders.strWork) ||
        GetFileAttributesW(folders.strJournal) != INVALID_FILE_ATTRIBUTES)
        return;
    const CString strManifest = ExtendedLengthPath(GetStagedManifestPath());
    StagedManifest manifest;
    if (GetFileAttributesW(strManifest) == INVALID_FILE_ATTRIBUTES || !ReadStagedManifest(strManifest, manifest)) return;
    PrecheckStagedFiles(NeedsLongPaths(&manifest) ? folders : GetInstallFolders(false), manifest, prechecked);
    CString strLine;
    strLine.Format(L"install: %u of %u recorded files read and flushed before the wait", static_cast<unsigned>(prechecked.size()),
                   static_cast<unsigned>(manifest.files.size()));
    LogLine(strLine);
}

InstallOutcome InstallPendingUpdate(InstallFailure& failure, const std::function<void()>& afterCommit,
                                    const PrecheckedFiles& prechecked)
{
    const InstallFolders folders = GetInstallFolders(true);
    CInstallTransaction earlier(folders);
    // A link in the place of the staging folder (or of its work folder) is
    // removed, never entered; what it pointed to is no staged update.
    const bool bLinkFound = earlier.RemoveLinksAtWorkFolders();
    // A rollback that was cut short is finished or undone first.
    const JournalState rolledBack = RecoverInterruptedRollback(failure);
    if (rolledBack == JournalState::Planned || rolledBack == JournalState::Unreadable) return InstallOutcome::Pending;
    const JournalState recovered = earlier.Recover(failure);
    if (recovered == JournalState::Committed) return InstallOutcome::Installed;
    if (recovered == JournalState::Planned || recovered == JournalState::Unreadable) return InstallOutcome::Pending;
    if (ReadSetting(L"update-cache", L"").IsEmpty()) {
        earlier.RemoveLeftovers();
        return InstallOutcome::NothingPending;
    }
    if (bLinkFound) {
        failure = { L"\\update", L"GetFileAttributesW", ERROR_CANT_ACCESS_FILE, false };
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
    return ApplyStagedFiles(folders, bHasManifest ? &manifest : nullptr, failure, afterCommit, prechecked);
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

// Why the file stays as it is, as the error tells: a full disk, access
// denied, a program holding it (named where the system can tell).
CString PendingReason(const InstallFailure& failure, const CString& strFile)
{
    CString strText;
    if (failure.dwError == kLinkFoundError) {
        strText.Format(LoadText(IDS_INSTALL_LINK), strFile.GetString());
        return strText;
    }
    if (failure.dwError == ERROR_DISK_FULL || failure.dwError == ERROR_HANDLE_DISK_FULL) {
        strText.Format(LoadText(IDS_INSTALL_DISK_FULL), strFile.GetString());
        return strText;
    }
    CString strHolders = DescribeFileHolders(GetModuleFolder() + failure.strPath);
    if (strHolders.IsEmpty() && failure.dwError == ERROR_ACCESS_DENIED) {
        strText.Format(LoadText(IDS_INSTALL_ACCESS_DENIED), strFile.GetString());
        return strText;
    }
    if (strHolders.IsEmpty()) strHolders = LoadText(IDS_INSTALL_ANOTHER_PROGRAM);
    strText.Format(LoadText(IDS_INSTALL_FILE_IN_USE), strFile.GetString(), strHolders.GetString());
    return strText;
}

// Which file, why, and the failed call for whoever helps the user.
CString FailureText(InstallOutcome outcome, const InstallFailure& failure)
{
    const CString strFile = failure.strPath.Mid(1);
    CString strText;
    if (outcome == InstallOutcome::Pending) strText = PendingReason(failure, strFile);
    else strText.Format(LoadText(IDS_INSTALL_CANT_REPLACE), strFile.GetString());
    CString strDetail;
    strDetail.Format(LoadText(IDS_INSTALL_FAILED_CALL), failure.strCall.GetString(), failure.dwError);
    return strText + L"\n\n" + strDetail;
}
}

void RemoveInstallLeftovers()
{
    CInstallLock lock(kFolderWorkLockKind, GetModuleFolder(), 0);
    if (!lock.IsOwned()) return;
    CInstallTransaction transaction(GetInstallFolders(true));
    // Links first: nothing is read or deleted behind one.
    if (transaction.RemoveLinksAtWorkFolders()) return;
    if (!IsInstallWorkLeft()) transaction.RemoveLeftovers();
}

void DropPendingUpdate()
{
    const InstallFolders folders = GetInstallFolders(true);
    StagedManifest manifest;
    const bool bManifest = ReadStagedManifest(ExtendedLengthPath(GetStagedManifestPath()), manifest);
    DiscardPendingUpdate(folders, bManifest ? &manifest : nullptr);
}

void TellUser(const CString& strText, bool bQuiet, const wchar_t* pszRun)
{
    if (!bQuiet) {
        AfxMessageBox(strText, MB_OK, 0);
        return;
    }
    CString strLine = strText;
    strLine.Replace(L"\n\n", L" ");
    LogLine(CString(pszRun) + L": message: " + strLine);
}

namespace {

InstallExitCode ExitCodeOf(InstallOutcome outcome)
{
    switch (outcome) {
    case InstallOutcome::Pending: return InstallExitPending;
    case InstallOutcome::Discarded: return InstallExitDiscarded;
    default: return InstallExitDone;
    }
}
}

namespace {
InstallRunFacts FactsOf(InstallOutcome outcome, const InstallFailure& failure, const CString& strVersionBefore,
                        const CString& strVersionOfUpdate)
{
    InstallRunFacts facts;
    facts.bAnythingPending = outcome != InstallOutcome::NothingPending;
    facts.nExit = ExitCodeOf(outcome);
    facts.strVersionBefore = strVersionBefore;
    facts.strVersionOfUpdate = strVersionOfUpdate;
    if (outcome == InstallOutcome::Pending || outcome == InstallOutcome::Discarded) {
        facts.strCall = failure.strCall;
        facts.dwError = failure.dwError;
    }
    return facts;
}

// "/install" and the service's install: the same transaction under the same
// locks. Quillora is started only where asked (a service has no desktop).
// dwWaitMs bounds each wait, for the lock and for Quillora's exit: past it
// the update stays pending.
InstallExitCode InstallAndTell(bool bStartQuillora, DWORD dwWaitMs, const std::function<void(const CString&)>& tell,
                               InstallRunFacts* pFacts)
{
    const CString strInstallFolder = GetModuleFolder();
    // Read before the installation changes them: a discard puts "version" back.
    const CString strVersionOfUpdate = ReadSetting(L"version", L"1.0.0");
    const CString strVersionBefore = ReadSetting(kVersionBeforeUpdateKey, L"");
    InstallOutcome outcome = InstallOutcome::Pending;
    InstallFailure failure;
    bool bStarted = false, bStartTried = false;
    // Quillora is back as soon as its files are in place; the clean-up
    // follows, still under the lock, so no other run sees it half done.
    auto startQuillora = [&] {
        if (!bStartQuillora) return;
        bStartTried = true;
        bStarted = StartQuillora(strInstallFolder);
        if (bStarted) LogLine(L"install: started quillora.exe");
    };
    {
        CInstallLock lock(kInstallLockKind, strInstallFolder, dwWaitMs);
        // Another user's /install runs now and starts Quillora when done; one
        // that ran before this one had its turn only if it left nothing.
        if (lock.State() == LockState::Refused ||
            (lock.State() == LockState::HeldAfterAnotherRun && !IsInstallWorkLeft())) {
            LogLine(L"install: another /install ran at this exit; nothing more to do");
            return InstallExitDone;
        }
        const wchar_t* pszLockCall = lock.Error() == ERROR_TIMEOUT ? L"WaitForSingleObject" : L"CreateMutexW";
        if (!lock.IsOwned()) {
            failure = { L"\\update", pszLockCall, lock.Error(), true };
            LogFailure(L"install: no installation without the lock", pszLockCall, lock.Error());
        } else {
            PrecheckedFiles prechecked;
            PrecheckPendingUpdate(prechecked);
            if (!WaitUntilQuilloraHasExited(dwWaitMs)) {
                failure = { L"\\quillora.exe", L"OpenMutexW", ERROR_TIMEOUT, true };
                LogFailure(L"install: Quillora has not exited in time: the update stays pending", L"OpenMutexW",
                           ERROR_TIMEOUT);
            } else {
                LogLine(L"install: Quillora has exited");
                // Another run's clean-up at its start is short: waited for.
                CInstallLock work(kFolderWorkLockKind, strInstallFolder, dwWaitMs);
                // Only a wait that ran out holds it up (a lock another user
                // made and this one may not open never did).
                if (!work.IsOwned() && work.Error() == ERROR_TIMEOUT) {
                    failure = { L"\\update", L"WaitForSingleObject", ERROR_TIMEOUT, true };
                    LogFailure(L"install: the folder's work lock is not free in time", L"WaitForSingleObject",
                               ERROR_TIMEOUT);
                } else {
                    outcome = InstallPendingUpdate(failure, startQuillora, prechecked);
                    LogInstallOutcome(outcome, failure);
                }
            }
        }
    }

    if (bStartQuillora && !bStartTried) startQuillora();
    if (outcome == InstallOutcome::Installed) WriteUninstallDisplayVersion(ReadSetting(L"version", L"1.0.0"));
    if (pFacts) *pFacts = FactsOf(outcome, failure, strVersionBefore, strVersionOfUpdate);
    if (outcome == InstallOutcome::Pending || outcome == InstallOutcome::Discarded) tell(FailureText(outcome, failure));
    if (bStartQuillora && !bStarted) tell(LoadText(IDS_QUILLORA_START_FAILED));
    return ExitCodeOf(outcome);
}
}

InstallExitCode RunDeferredInstall(bool bQuiet, InstallRunFacts* pFacts)
{
    return InstallAndTell(true, INFINITE, [bQuiet](const CString& strText) { TellUser(strText, bQuiet); }, pFacts);
}

InstallExitCode RunInstallForService(CString& strMessage)
{
    strMessage.Empty();
    return InstallAndTell(false, kServiceInstallWaitMs, [&strMessage](const CString& strText) {
        TellUser(strText, true);
        if (strMessage.IsEmpty()) strMessage = strText;
    }, nullptr);
}

bool IsInstallCutShort()
{
    // A journal this user may not look at (the service's folder is closed
    // to users) counts as there: Quillora must not start on a mixed folder.
    if (GetFileAttributesW(GetInstallFolders(true).strJournal) != INVALID_FILE_ATTRIBUTES) return true;
    return GetLastError() == ERROR_ACCESS_DENIED;
}

CString CutShortInstallText()
{
    const InstallFailure failure = { L"\\update\\update\\journal", L"the update service's install", ERROR_SERVICE_REQUEST_TIMEOUT, true };
    return FailureText(InstallOutcome::Pending, failure);
}

bool StartQuilloraAsUser()
{
    const bool bStarted = StartQuillora(GetModuleFolder());
    if (bStarted) LogLine(L"install: started quillora.exe");
    else TellUser(LoadText(IDS_QUILLORA_START_FAILED), true);
    return bStarted;
}
