/*
 * Puts an earlier release's files back from the rollback set, as one journaled transaction.
 * RunDeferredRollback takes the install lock, waits until Quillora has exited and takes the folder
 * lock before it calls RollBack. That settles interrupted work first, then checks the set,
 * compares the installed files with the record and hands the resulting plan to
 * CInstallTransaction. The record drives these steps, and SettleRollback deletes it once the
 * rollback is committed. A failure travels outwards in one InstallFailure, from which the log line
 * and the message are made.
 */
#include "DeferredRollback.h"
#include "Afx.h"
#include "AfxHandle.h"
#include "DeferredInstall.h"
#include "DiagnosticLog.h"
#include "Fingerprint.h"
#include "FolderTree.h"
#include "InstallLock.h"
#include "LinkCheck.h"
#include "RollbackSet.h"
#include "Settings.h"
#include "resource.h"

namespace {
// The order matters: RunDeferredRollback uses the value as an index into kOutcomes, so Changed,
// the third value, picks the third text. A new value needs its text at the same position.
enum class RollbackOutcome { Done, Nothing, Changed, Failed };

// The set is the staging folder, its own work folder and its journal's home.
InstallFolders RollbackFolders()
{
    InstallFolders folders;
    folders.strInstall = ExtendedLengthPath(GetModuleFolder());
    folders.strStaging = ExtendedLengthPath(GetRollbackSetFolder());
    folders.strWork = folders.strStaging;
    folders.strJournal = ExtendedLengthPath(GetRollbackJournalPath());
    return folders;
}

std::map<CString, CString> SourcesOf(const RollbackRecord& record)
{
    std::map<CString, CString> sources;
    for (const RollbackEntry& entry : record.entries) {
        CString strKey = entry.strPath;
        // The keys are upper-case, so two spellings of one path share an entry. A file that the
        // update added has no earlier copy and gets no source; the plan removes it instead.
        if (entry.HasEarlier()) sources[strKey.MakeUpper()] = RollbackSlotOf(entry.nIndex);
    }
    return sources;
}

// What the commit settles: the version again, the one left as skipped, and
// the record, so that no set is offered any more.
void SettleRollback(const RollbackRecord& record)
{
    // Every step here can be repeated with the same result: the settings get fixed values from the
    // record, and a record file that is already gone counts as removed.
    WriteSetting(L"version", record.strFromVersion);
    WriteSetting(kSkippedVersionKey, record.strToVersion);
    WriteSetting(kVersionBeforeUpdateKey, L"");
    // Without its record no set is offered again; the set's files go after
    // the journal.
    if (!DeleteFileW(ExtendedLengthPath(GetRollbackRecordPath())) && GetLastError() != ERROR_FILE_NOT_FOUND)
        LogFailure(L"rollback: removing the rollback set's record", L"DeleteFileW", GetLastError());
    LogLine(L"rollback: version " + record.strFromVersion + L" is back; " + record.strToVersion +
            L" is skipped until a higher version appears");
}

void PrepareTransaction(CInstallTransaction& transaction, const RollbackRecord* pRecord)
{
    // Recovery may find no readable record; the transaction then gets neither sources nor a settle
    // step.
    if (!pRecord) return;
    transaction.TakeFilesFrom(SourcesOf(*pRecord));
    // The callback keeps its own copy, so it depends neither on the caller's object nor on the
    // record file, which SettleRollback deletes.
    const RollbackRecord record = *pRecord;
    transaction.SettleWith([record] { SettleRollback(record); });
}

// Returns false in every case, so a check can fill in the failure and give up in a single return
// statement.
bool Fail(InstallFailure& failure, const CString& strPath, const wchar_t* pszCall, DWORD dwError)
{
    failure.strPath = strPath;
    failure.strCall = pszCall;
    failure.dwError = dwError;
    return false;
}

// Every earlier file is there as a plain file, reached without a link, with
// the fingerprint the record gives: nothing else is ever put back.
bool CheckEarlierFiles(const InstallFolders& folders, const RollbackRecord& record, InstallFailure& failure)
{
    const CLinkCheck setLinks(folders.strStaging);
    for (const RollbackEntry& entry : record.entries) {
        if (!entry.HasEarlier()) continue;
        const CString strSlot = RollbackSlotOf(entry.nIndex);
        CString strLink, strCall;
        // Links are looked for before anything is read: through a link, the attributes and the
        // fingerprint would describe a file outside the set.
        if (setLinks.FindLink(strSlot, strLink, strCall)) return Fail(failure, entry.strPath, strCall, kLinkFoundError);
        const CString strFile = folders.strStaging + strSlot;
        const DWORD dwAttributes = GetFileAttributesW(strFile);
        if (dwAttributes == INVALID_FILE_ATTRIBUTES) return Fail(failure, entry.strPath, L"GetFileAttributesW", GetLastError());
        // GetFileAttributesW has succeeded here, so there is no system error to pass on and
        // ERROR_FILE_INVALID is given instead. ERROR_CRC does the same for a fingerprint that
        // differs.
        if (dwAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            return Fail(failure, entry.strPath, L"GetFileAttributesW", ERROR_FILE_INVALID);
        if (GetFileFingerprint(strFile).CompareNoCase(entry.strEarlier) != 0)
            return Fail(failure, entry.strPath, L"GetFileFingerprint", ERROR_CRC);
    }
    return true;
}

// Why a file that is there cannot be read now (held by another program,
// say).
DWORD ReadError(const CString& strPath)
{
    // StateOf learns only that the fingerprint came back empty, so the file is opened once more to
    // get the system's reason, such as a sharing violation. If it opens this time there is no
    // error to fetch, and ERROR_READ_FAULT is reported.
    CHandle hFile(CreateFileW(strPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    return hFile ? ERROR_READ_FAULT : GetLastError();
}

enum class FileState { AsLeft, Changed, Unreadable };

// Whether the installed file is still exactly what the update left there:
// its file with that fingerprint, or nothing where it removed one.
FileState StateOf(const CString& strInstalled, const RollbackEntry& entry, bool& bMissing)
{
    const DWORD dwAttributes = GetFileAttributesW(strInstalled);
    // Set whatever the result, because PlanRollback treats a missing file differently from an
    // altered one, although both can count as Changed.
    bMissing = dwAttributes == INVALID_FILE_ATTRIBUTES;
    // Where the update removed a file, its absence is the expected state; a file found there now
    // was put there after the update.
    if (!entry.HasInstalled()) return bMissing ? FileState::AsLeft : FileState::Changed;
    if (bMissing || (dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FileState::Changed;
    const CString strFingerprint = GetFileFingerprint(strInstalled);
    // This has to come before the comparison: an unreadable file would otherwise pass for a
    // changed one, and with /force it would be skipped instead of stopping the rollback.
    if (strFingerprint.IsEmpty()) return FileState::Unreadable;
    return strFingerprint.CompareNoCase(entry.strInstalled) == 0 ? FileState::AsLeft : FileState::Changed;
}

struct RollbackPlan {
    std::vector<CString> files;      // earlier files to put back
    // Runs parallel to files: installed[i] belongs to files[i], so both lists must grow together.
    std::vector<char> installed;     // whether a file is in each one's place
    std::vector<CString> removals;   // files the update added
    std::vector<CString> changed;    // changed since the update: kept
};

// False when a file cannot be read now: nothing can be decided about it.
bool PlanRollback(const InstallFolders& folders, const RollbackRecord& record, RollbackPlan& plan, InstallFailure& failure)
{
    // A replaced file that is untouched goes to files with 1, one the update removed goes to files
    // with 0, and one it added goes to removals. A file edited since goes to changed alone. A
    // replaced file that has since vanished goes to changed and also to files with 0, so it is put
    // back only with /force.
    for (const RollbackEntry& entry : record.entries) {
        bool bMissing = false;
        const CString strInstalled = folders.strInstall + entry.strPath;
        const FileState nState = StateOf(strInstalled, entry, bMissing);
        if (nState == FileState::Unreadable) return Fail(failure, entry.strPath, L"CreateFileW", ReadError(strInstalled));
        const bool bUnchanged = nState == FileState::AsLeft;
        if (!bUnchanged) plan.changed.push_back(entry.strPath);
        // A changed file is never taken; where the update's file is gone,
        // the earlier one takes its empty place.
        if (!bUnchanged && !(bMissing && entry.HasEarlier())) continue;
        if (entry.HasEarlier()) {
            plan.files.push_back(entry.strPath);
            plan.installed.push_back(bMissing ? 0 : 1);
        } else {
            plan.removals.push_back(entry.strPath);
        }
    }
    return true;
}

RollbackOutcome RollBack(bool bForce, InstallFailure& failure, CString& strVersion, CString& strChanged)
{
    // Whatever an installation or a rollback left half done is settled
    // first, to one side or the other.
    const InstallFolders installFolders = GetInstallFolders(true);
    CInstallTransaction earlier(installFolders);
    earlier.RemoveLinksAtWorkFolders();
    JournalState state = earlier.Recover(failure);
    // In these two states the interrupted work could not be settled. A new plan would compare
    // half-changed folders with the record, so the run ends here.
    if (state == JournalState::Planned || state == JournalState::Unreadable) return RollbackOutcome::Failed;
    state = RecoverInterruptedRollback(failure);
    if (state == JournalState::Planned || state == JournalState::Unreadable) return RollbackOutcome::Failed;
    // The interrupted rollback has just been completed, so nothing is left to plan. Its record may
    // be gone by now, which is why the version comes from the setting that SettleRollback writes.
    if (state == JournalState::Committed) {
        strVersion = ReadSetting(L"version", L"1.0.0");
        return RollbackOutcome::Done;
    }

    const InstallFolders folders = RollbackFolders();
    // A link here would send later reads and writes of the set to another folder, so it goes
    // before the record is read.
    if (IsLinkPath(folders.strStaging)) {
        LogLine(L"rollback: removed a link in the place of the rollback set");
        RemoveLinkAt(folders.strStaging);
    }
    RollbackRecord record;
    if (!ReadRollbackRecord(ExtendedLengthPath(GetRollbackRecordPath()), record)) {
        LogLine(L"rollback: no rollback set");
        // What a rollback that got there could not remove yet goes now.
        earlier.RemoveLeftovers();
        return RollbackOutcome::Nothing;
    }
    strVersion = record.strFromVersion;
    // The whole set is checked before the installed files are compared, so a damaged set stops
    // this rollback before it replaces a file.
    if (!CheckEarlierFiles(folders, record, failure)) {
        LogFailure(L"rollback: the rollback set is damaged at " + failure.strPath, failure.strCall, failure.dwError);
        return RollbackOutcome::Failed;
    }
    RollbackPlan plan;
    if (!PlanRollback(folders, record, plan, failure)) return RollbackOutcome::Failed;
    for (const CString& strPath : plan.changed) LogLine(L"rollback: " + strPath + L" was changed since the update");
    // The message names only the first changed file; the log has them all.
    if (!plan.changed.empty() && !bForce) {
        strChanged = plan.changed.front();
        return RollbackOutcome::Changed;
    }
    for (const CString& strPath : plan.changed) LogLine(L"rollback: /force: kept " + strPath + L" as it is");
    if (!ReadSetting(L"update-cache", L"").IsEmpty()) {
        // Staged for the version that is left, it would mix the two
        // releases' files: it goes before anything is put back.
        LogLine(L"rollback: dropped the pending update, which was staged for version " + record.strToVersion);
        DropPendingUpdate();
    }

    CInstallTransaction transaction(folders, TransactionRole::Rollback);
    PrepareTransaction(transaction, &record);
    // Sources, settle step and removals must be in place before Apply, which runs the whole
    // transaction.
    transaction.RemoveAlso(plan.removals);
    switch (transaction.Apply(plan.files, failure, &plan.installed)) {
    case ApplyResult::Committed:
        transaction.CleanUp();
        return RollbackOutcome::Done;
    case ApplyResult::Undone:
    // After an unfinished undo, the next run calls RecoverInterruptedRollback before it plans
    // anything new.
    case ApplyResult::UndoUnfinished:
        break;
    }
    return RollbackOutcome::Failed;
}

CString LoadText(UINT nID)
{
    CString str;
    str.LoadString(nID);
    return str;
}

CString MessageOf(RollbackOutcome outcome, const InstallFailure& failure, const CString& strVersion,
                  const CString& strChanged)
{
    CString strText;
    switch (outcome) {
    case RollbackOutcome::Done:
        strText.Format(LoadText(IDS_ROLLBACK_DONE), strVersion.GetString());
        return strText;
    case RollbackOutcome::Nothing:
        return LoadText(IDS_ROLLBACK_NOTHING);
    case RollbackOutcome::Changed:
        // Paths in the record start with a backslash, which Mid(1) drops for display:
        // \quillora.exe is shown as quillora.exe.
        strText.Format(LoadText(IDS_ROLLBACK_CHANGED), strVersion.GetString(), strChanged.Mid(1).GetString());
        return strText;
    case RollbackOutcome::Failed:
        break;
    }
    CString strDetail;
    strText.Format(LoadText(IDS_ROLLBACK_FAILED), strVersion.GetString(), failure.strPath.Mid(1).GetString());
    strDetail.Format(LoadText(IDS_INSTALL_FAILED_CALL), failure.strCall.GetString(), failure.dwError);
    return strText + L"\n\n" + strDetail;
}

RollbackExitCode ExitCodeOf(RollbackOutcome outcome)
{
    switch (outcome) {
    case RollbackOutcome::Done: return RollbackExitDone;
    case RollbackOutcome::Nothing: return RollbackExitNothing;
    // Changed and Failed share one exit code; only the message and the log tell them apart.
    default: return RollbackExitRefused;
    }
}
}

JournalState RecoverInterruptedRollback(InstallFailure& failure)
{
    const InstallFolders folders = RollbackFolders();
    // A link in the place of the set does not count as "no rollback", even when no journal is
    // found: it is left to Recover.
    if (GetFileAttributesW(folders.strJournal) == INVALID_FILE_ATTRIBUTES && !IsLinkPath(folders.strStaging))
        return JournalState::None;
    RollbackRecord record;
    // Read before Recover runs, because completing the rollback needs the record's sources and
    // settle step, and settling deletes the file.
    const bool bRecord = ReadRollbackRecord(ExtendedLengthPath(GetRollbackRecordPath()), record);
    CInstallTransaction transaction(folders, TransactionRole::Rollback);
    PrepareTransaction(transaction, bRecord ? &record : nullptr);
    const JournalState state = transaction.Recover(failure);
    if (state == JournalState::Committed) LogLine(L"rollback: completed the rollback that was cut short");
    return state;
}

// Relies on the record alone; whether the set's files are intact is checked only in RollBack.
CString GetRollbackVersion()
{
    RollbackRecord record;
    if (!ReadRollbackRecord(ExtendedLengthPath(GetRollbackRecordPath()), record)) return CString();
    return record.strFromVersion;
}

RollbackExitCode RunDeferredRollback(bool bQuiet, bool bForce)
{
    const CString strInstallFolder = GetModuleFolder();
    RollbackOutcome outcome = RollbackOutcome::Failed;
    InstallFailure failure;
    // Read before the lock is taken, so that the message can name a version even when the lock
    // fails. RollBack replaces it with what it finds under the lock.
    CString strVersion = GetRollbackVersion(), strChanged;
    {
        // Both locks end with this block, before TellUser, so a message left open on the screen
        // does not hold up another run.
        CInstallLock lock(kInstallLockKind, strInstallFolder, INFINITE);
        if (!lock.IsOwned()) {
            failure = { L"\\update", L"CreateMutexW", lock.Error(), true };
            LogFailure(L"rollback: no rollback without the lock", L"CreateMutexW", lock.Error());
        } else {
            WaitUntilQuilloraHasExited();
            LogLine(L"rollback: Quillora has exited");
            CInstallLock work(kFolderWorkLockKind, strInstallFolder, INFINITE);
            outcome = RollBack(bForce, failure, strVersion, strChanged);
        }
    }
    static const wchar_t* const kOutcomes[] = { L"done", L"nothing to roll back", L"refused: a file was changed since the update",
                                                L"not done" };
    if (outcome == RollbackOutcome::Failed) LogFailure(L"rollback: not done, " + failure.strPath, failure.strCall, failure.dwError);
    else LogLine(CString(L"rollback: ") + kOutcomes[static_cast<int>(outcome)]);
    TellUser(MessageOf(outcome, failure, strVersion, strChanged), bQuiet, L"rollback");
    return ExitCodeOf(outcome);
}
