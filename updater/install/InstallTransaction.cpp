#include "InstallTransaction.h"
#include "AfxFileFind.h"
#include "DiagnosticLog.h"
#include "FileBytes.h"
#include "Fingerprint.h"
#include "FolderTree.h"
#include "ParallelWork.h"
#include "RollbackSet.h"
#include "Settings.h"
#include "StagedManifest.h"
#include "TextFile.h"

namespace {
const size_t kBackupsPerFolder = 64;

bool Exists(const CString& strPath)
{
    return GetFileAttributesW(strPath) != INVALID_FILE_ATTRIBUTES;
}

bool Fail(InstallFailure& failure, const CString& strPath, const wchar_t* pszCall, DWORD dwError)
{
    failure.strPath = strPath;
    failure.strCall = pszCall;
    failure.dwError = dwError;
    // A name the system can never take stays impossible; anything else (a
    // file in use, access denied, a full disk) may pass by the next run.
    failure.bCanPass = dwError != ERROR_INVALID_NAME && dwError != ERROR_FILENAME_EXCED_RANGE &&
                       dwError != ERROR_BAD_PATHNAME && dwError != ERROR_DIRECTORY;
    return false;
}


// Whether two files hold the same bytes.
bool SameContents(const CString& strOne, const CString& strOther)
{
    const long long nSize = GetFileBytes(strOne);
    if (nSize < 0 || nSize != GetFileBytes(strOther)) return false;
    const CString strFingerprint = GetFileFingerprint(strOne);
    return !strFingerprint.IsEmpty() && strFingerprint == GetFileFingerprint(strOther);
}

// Moves a file; where the two paths lie on different volumes, copies it
// instead (the source stays) under a temporary name that takes the target's
// name only once the copy is complete and equals its source.
bool MoveOrCopyChecked(const CString& strFrom, const CString& strTo, bool bReplace, const wchar_t*& pszCall,
                       DWORD& dwError)
{
    pszCall = L"MoveFileExW";
    const DWORD dwFlags = bReplace ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(strFrom, strTo, dwFlags)) return true;
    dwError = GetLastError();
    if (dwError != ERROR_NOT_SAME_DEVICE) return false;
    const CString strCopy = strTo + kPartialFileSuffix;
    RemoveFileUnlessLink(strCopy);
    pszCall = L"CopyFileW";
    bool bCopied = CopyFileW(strFrom, strCopy, FALSE) != FALSE;
    dwError = GetLastError();
    if (bCopied && !SameContents(strFrom, strCopy)) {
        bCopied = false;
        dwError = ERROR_CRC;
    }
    if (bCopied) {
        if (bReplace) MakeWritable(strTo);
        pszCall = L"MoveFileExW";
        if (MoveFileExW(strCopy, strTo, dwFlags)) return true;
        dwError = GetLastError();
    }
    RemoveFileUnlessLink(strCopy);
    return false;
}

// Moves an installed file aside into the backups. Across volumes the copy
// counts only once the installed name is gone too, so that a removal never
// leaves the file in place; otherwise the step fails as it was before.
bool MoveAsideChecked(const CString& strFrom, const CString& strTo, const wchar_t*& pszCall, DWORD& dwError)
{
    // A rename leaves nothing behind.
    if (MoveFileExW(strFrom, strTo, 0)) return true;
    if (!MoveOrCopyChecked(strFrom, strTo, false, pszCall, dwError)) return false;
    if (GetFileAttributesW(strFrom) == INVALID_FILE_ATTRIBUTES) return true;
    MakeWritable(strFrom);
    if (DeleteFileW(strFrom)) return true;
    dwError = GetLastError();
    pszCall = L"DeleteFileW";
    RemoveFileUnlessLink(strTo);
    return false;
}

// Deletes a folder and everything in it as far as it can, read-only files
// too; links inside, and one in its own place, go as links. What cannot go
// now (a program file still running) stays for a later run.
void RemoveTreeAsFarAsPossible(const CString& strFolder)
{
    if (IsLinkPath(strFolder)) {
        RemoveLinkAt(strFolder);
        return;
    }
    DWORD dwError = 0;
    const CString strFinalFolder = FinalPathOf(strFolder, dwError);
    CFileFind finder;
    BOOL bMore = finder.FindFile(strFolder + L"\\*");
    while (bMore) {
        bMore = finder.FindNextFile();
        if (finder.IsDots()) continue;
        const CString strPath = finder.GetFilePath();
        if (finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) RemoveLinkAt(strPath);
        else if (finder.IsDirectory()) RemoveTreeAsFarAsPossible(strPath);
        else if (finder.MatchesMask(FILE_ATTRIBUTE_READONLY)) RemoveFileUnlessLink(strPath);
        else DeleteFileInWalk(strFinalFolder, strPath);
    }
    finder.Close();
    RemoveDirectoryW(strFolder);
}

// Every folder of an item path that does not exist below the root yet,
// outermost first.
void AddMissingFolders(const CString& strRoot, const CString& strPath, std::set<CString>& known,
                       std::vector<CString>& folders)
{
    for (int nSlash = strPath.Find(L'\\', 1); nSlash > 0; nSlash = strPath.Find(L'\\', nSlash + 1)) {
        CString strFolder = strPath.Left(nSlash);
        if (known.count(strFolder)) continue;
        known.insert(strFolder);
        if (!Exists(strRoot + strFolder)) folders.push_back(strFolder);
    }
}

// True when a folder on the item path's way below the root is a link.
bool HasLinkOnTheWay(const CString& strRoot, const CString& strPath)
{
    for (int nSlash = strPath.Find(L'\\', 1); nSlash > 0; nSlash = strPath.Find(L'\\', nSlash + 1)) {
        if (IsLinkPath(strRoot + strPath.Left(nSlash))) return true;
    }
    return false;
}

bool IsBackupFolderEntry(const CString& strName)
{
    return strName.Left(6).CompareNoCase(kFormerBackupFolderName) == 0;
}
}

InstallFolders GetInstallFolders(bool bLongPaths)
{
    auto form = [bLongPaths](const CString& strPath) { return bLongPaths ? ExtendedLengthPath(strPath) : strPath; };
    InstallFolders folders;
    folders.strInstall = form(GetModuleFolder());
    folders.strStaging = form(GetUpdateFolder());
    folders.strWork = form(GetUpdateWorkFolder());
    folders.strJournal = form(GetInstallJournalPath());
    return folders;
}

CString RollbackSetFolderOf(const InstallFolders& folders)
{
    return folders.strWork + L"\\rollback";
}

CInstallTransaction::CInstallTransaction(const InstallFolders& folders, TransactionRole nRole)
    : m_folders(folders)
    , m_installLinks(folders.strInstall)
    , m_nRole(nRole)
{
}

void CInstallTransaction::KeepRollbackSet(const CString& strFromVersion, const CString& strToVersion)
{
    m_bKeepRollback = true;
    m_strFromVersion = strFromVersion;
    m_strToVersion = strToVersion;
}

// Every step acts on the names in the install folder only, never on what a
// link there points to: a link on the item path's way, or in its place, is
// kept and logged, and the step is not taken. (The staged files were
// checked so when they were collected.)
bool CInstallTransaction::FindLinkOnTheWay(const CString& strPath, const wchar_t*& pszCall, DWORD& dwError) const
{
    CString strLink, strCall;
    if (!m_installLinks.FindLink(strPath, strLink, strCall)) return false;
    LogLine(L"install: kept the link " + strLink + L" (" + strCall + L"); nothing is changed through it, and the update waits");
    pszCall = strCall == L"GetFileAttributesW" ? L"GetFileAttributesW" : L"GetFinalPathNameByHandleW";
    dwError = kLinkFoundError;
    return true;
}

bool CInstallTransaction::StopsAtLink(const CString& strPath, InstallFailure& failure) const
{
    const wchar_t* pszCall = L"";
    DWORD dwError = 0;
    if (!FindLinkOnTheWay(strPath, pszCall, dwError)) return false;
    Fail(failure, strPath, pszCall, dwError);
    return true;
}

CString CInstallTransaction::Installed(const CString& strPath) const
{
    return m_folders.strInstall + strPath;
}

CString CInstallTransaction::Staged(const CString& strPath) const
{
    return m_folders.strStaging + StagedRelative(strPath);
}

CString CInstallTransaction::StagedRelative(const CString& strPath) const
{
    if (m_sources.empty()) return strPath;
    CString strKey = strPath;
    const auto found = m_sources.find(strKey.MakeUpper());
    return found == m_sources.end() ? strPath : found->second;
}

// Backups go 64 to a folder: a system that looks names up without regard to
// case reads the whole folder for each new name, which in one folder of
// thousands would cost the square of the file count.
CString CInstallTransaction::BackupSlotFolder(size_t nIndex) const
{
    CString str;
    str.Format(L"%s\\%u", m_strBackup.GetString(), static_cast<unsigned>(nIndex / kBackupsPerFolder));
    return str;
}

CString CInstallTransaction::Backup(size_t nIndex) const
{
    CString str;
    str.Format(L"%s\\%u", BackupSlotFolder(nIndex).GetString(), static_cast<unsigned>(nIndex % kBackupsPerFolder));
    return str;
}

void CInstallTransaction::UseBackupFolder(const CString& strName)
{
    m_strBackupName = strName;
    m_strBackup = m_folders.strWork + L"\\" + strName;
    m_createdSlotFolders.clear();
}

bool CInstallTransaction::RemoveLinksAtWorkFolders()
{
    bool bFound = false;
    for (const CString& strFolder : { m_folders.strStaging, m_folders.strWork }) {
        if (!IsLinkPath(strFolder)) continue;
        LogLine(L"install: removed a link in the place of " + strFolder);
        RemoveLinkAt(strFolder);
        bFound = true;
    }
    return bFound;
}

JournalState CInstallTransaction::Recover(InstallFailure& failure)
{
    // Nothing of a run lies behind a link: what it points to is not ours.
    if (RemoveLinksAtWorkFolders()) return JournalState::None;
    InstallJournal journal;
    DWORD dwError = 0;
    const JournalState state = ReadInstallJournal(m_folders.strJournal, journal, dwError);
    switch (state) {
    case JournalState::None:
        return state;
    case JournalState::Unreadable:
        // Left as it is: only a journal that is not there means no run.
        Fail(failure, m_nRole == TransactionRole::Rollback ? L"\\update\\update\\rollback\\journal" : L"\\update\\update\\journal",
             L"ReadFile", dwError);
        failure.bCanPass = true;
        return state;
    case JournalState::Unplanned:
        // A plan that was never finished changed nothing.
        DeleteFileW(m_folders.strJournal);
        RemoveBackupFolders();
        return JournalState::None;
    case JournalState::Committed:
        UseBackupFolder(journal.strBackupFolder);
        m_steps = journal.steps;
        m_removals.clear();
        for (const JournalStep& step : journal.steps) {
            if (step.nKind == StepKind::Remove) m_removals.push_back(step.strPath);
        }
        CleanUp();
        return state;
    case JournalState::Planned:
        break;
    }
    UseBackupFolder(journal.strBackupFolder);
    if (IsLinkPath(m_strBackup)) RemoveLinkAt(m_strBackup);
    return Undo(journal, failure) ? JournalState::None : JournalState::Planned;
}

InstallJournal CInstallTransaction::Plan(const std::vector<CString>& files, const std::vector<char>* pInstalled) const
{
    InstallJournal journal;
    std::set<CString> known;
    for (size_t i = 0; i < files.size(); ++i) {
        const CString& strPath = files[i];
        AddMissingFolders(m_folders.strInstall, strPath, known, journal.createdFolders);
        JournalStep step;
        step.strPath = strPath;
        const bool bInstalled = pInstalled && i < pInstalled->size() ? (*pInstalled)[i] != 0 : Exists(Installed(strPath));
        step.nKind = bInstalled ? StepKind::Replace : StepKind::Add;
        journal.steps.push_back(step);
    }
    for (const CString& strPath : m_removals) journal.steps.push_back({ StepKind::Remove, strPath });
    return journal;
}

// A folder of its own, new and empty, so that whatever an undo finds in it
// was put there by this run.
bool CInstallTransaction::CreateFreshBackupFolder(InstallJournal& journal, InstallFailure& failure)
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const unsigned long long nStamp = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const CString strFirst = journal.steps.empty() ? CString(L"\\update\\update") : journal.steps[0].strPath;
    for (unsigned n = 0; n < 100; ++n) {
        CString strName;
        strName.Format(L"%s-%016llx", kFormerBackupFolderName, nStamp + n);
        UseBackupFolder(strName);
        if (CreateDirectoryW(m_strBackup, nullptr)) {
            journal.strBackupFolder = strName;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return Fail(failure, strFirst, L"CreateDirectoryW", GetLastError());
    }
    return Fail(failure, strFirst, L"CreateDirectoryW", ERROR_ALREADY_EXISTS);
}

ApplyResult CInstallTransaction::Apply(const std::vector<CString>& files, InstallFailure& failure,
                                       const std::vector<char>* pInstalled)
{
    InstallJournal journal = Plan(files, pInstalled);
    const CString strFirst = journal.steps.empty() ? CString(L"\\update\\update\\journal") : journal.steps[0].strPath;
    if (!MakeRealFolder(m_folders.strWork)) {
        Fail(failure, strFirst, L"CreateDirectoryW", GetLastError());
        return ApplyResult::Undone;
    }
    if (!CreateFreshBackupFolder(journal, failure)) return ApplyResult::Undone;
    // The user knows the files, not the journal: a failure to write it
    // names the first file it would have replaced.
    if (!WriteInstallJournal(m_folders.strJournal, journal)) {
        Fail(failure, strFirst, L"WriteFile", GetLastError());
        RemoveDirectoryW(m_strBackup);
        return ApplyResult::Undone;
    }

    bool bPlaced = false;
    {
        // The lines of the steps reach the log beside the renames, not
        // between them; the journal, not the log, tells what took effect.
        CLogBatch logBatch;
        bPlaced = CreateFolders(journal, failure);
        // Where each step's names lead is asked on a few threads at once,
        // just before the renames; a step found on a link is asked again,
        // and refused, in its turn.
        const std::vector<char> clear = bPlaced ? StepsClearOfLinks(journal) : std::vector<char>();
        for (size_t i = 0; bPlaced && i < journal.steps.size(); ++i)
            bPlaced = TakeStep(i, journal.steps[i], failure, clear[i] != 0);
    }
    // Asked for before the commit, recorded after it, once Quillora runs
    // again: reading both sides' fingerprints costs its users no time.
    if (bPlaced && m_bKeepRollback) MarkRollbackSetAsked();
    m_steps = journal.steps;
    if (bPlaced && Commit(journal, failure)) return ApplyResult::Committed;
    InstallFailure undoFailure;
    if (Undo(journal, undoFailure)) return ApplyResult::Undone;
    // Until everything is back, the update is neither installed nor gone.
    failure.bCanPass = true;
    return ApplyResult::UndoUnfinished;
}

// The commit point: from the "committed" line on, the next run completes
// the update instead of undoing it. The staged files were flushed to the
// disk when they were checked.
bool CInstallTransaction::Commit(const InstallJournal& journal, InstallFailure& failure)
{
    if (MarkInstallJournalCommitted(m_folders.strJournal)) return true;
    const CString strFirst = journal.steps.empty() ? CString(L"\\update\\update\\journal") : journal.steps[0].strPath;
    return Fail(failure, strFirst, L"WriteFile", GetLastError());
}

bool CInstallTransaction::CreateFolders(const InstallJournal& journal, InstallFailure& failure)
{
    for (const CString& strFolder : journal.createdFolders) {
        if (StopsAtLink(strFolder, failure)) {
            // The user knows the files: the first one that was to go there.
            for (const JournalStep& step : journal.steps) {
                if (step.strPath.Left(strFolder.GetLength() + 1).CompareNoCase(strFolder + L"\\") != 0) continue;
                failure.strPath = step.strPath;
                break;
            }
            return false;
        }
        if (!CreateDirectoryW(Installed(strFolder), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return Fail(failure, strFolder, L"CreateDirectoryW", GetLastError());
    }
    return true;
}

std::vector<char> CInstallTransaction::StepsClearOfLinks(const InstallJournal& journal) const
{
    std::vector<char> clear(journal.steps.size(), 0);
    m_installLinks.ResolveRoot();
    ForEachIndexInParallel(
        journal.steps.size(),
        [&](size_t i) {
            CString strLink, strCall;
            clear[i] = m_installLinks.FindLink(journal.steps[i].strPath, strLink, strCall) ? 0 : 1;
        },
        [&](size_t) {});
    return clear;
}

bool CInstallTransaction::TakeStep(size_t nIndex, const JournalStep& step, InstallFailure& failure, bool bClearOfLinks)
{
    const wchar_t* pszCall = L"";
    DWORD dwError = 0;
    const CString strTarget = Installed(step.strPath);
    if (!bClearOfLinks && StopsAtLink(step.strPath, failure)) return false;
    const size_t nGroup = nIndex / kBackupsPerFolder;
    if (step.HasOriginal() && !m_createdSlotFolders.count(nGroup)) {
        if (!CreateDirectoryW(BackupSlotFolder(nIndex), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return Fail(failure, step.strPath, L"CreateDirectoryW", GetLastError());
        m_createdSlotFolders.insert(nGroup);
    }
    if (step.HasOriginal() && !MoveAsideChecked(strTarget, Backup(nIndex), pszCall, dwError))
        return Fail(failure, step.strPath, pszCall, dwError);
    if (step.HasStaged() && !MoveOrCopyChecked(Staged(step.strPath), strTarget, true, pszCall, dwError)) {
        Fail(failure, step.strPath, pszCall, dwError);
        // A staged file that is gone never comes back by itself.
        if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) failure.bCanPass = false;
        return false;
    }
    // A line per file, gathered with others: an append each would cost as
    // much as the renames.
    static const wchar_t* const kDone[] = { L"install: added ", L"install: replaced ", L"install: removed " };
    LogFileLine(kDone[static_cast<int>(step.nKind)] + step.strPath);
    return true;
}

bool CInstallTransaction::Undo(const InstallJournal& journal, InstallFailure& failure)
{
    bool bUndone = true;
    for (size_t i = journal.steps.size(); i-- > 0;) {
        const wchar_t* pszCall = L"";
        DWORD dwError = 0;
        if (UndoStep(i, journal.steps[i], pszCall, dwError)) {
            LogLine(L"install: put back " + journal.steps[i].strPath);
            continue;
        }
        LogFailure(L"install: putting back " + journal.steps[i].strPath, pszCall, dwError);
        if (bUndone) Fail(failure, journal.steps[i].strPath, pszCall, dwError);
        bUndone = false;
    }
    for (size_t i = journal.createdFolders.size(); i-- > 0;) {
        CString strLink, strCall;
        if (!m_installLinks.FindLink(journal.createdFolders[i], strLink, strCall))
            RemoveDirectoryW(Installed(journal.createdFolders[i]));
    }
    // An undo that could not finish keeps its journal for the next run.
    if (!bUndone) return false;
    DeleteFileW(m_folders.strJournal);
    RemoveBackupFolders();
    return true;
}

// The staged file is in the installed file's place only where nothing
// installed was there or it went aside first, and only when it was renamed
// there (the staged one is gone) or copied there (the same bytes). Anything
// else in that place is kept: it is the original, or not this run's.
bool CInstallTransaction::IsStagedFileInPlace(const JournalStep& step, bool bBackedUp) const
{
    const CString strTarget = Installed(step.strPath);
    if (!step.HasStaged() || !Exists(strTarget)) return false;
    if (step.HasOriginal() && !bBackedUp) return false;
    const CString strStaged = Staged(step.strPath);
    return !Exists(strStaged) || SameContents(strTarget, strStaged);
}

bool CInstallTransaction::UndoStep(size_t nIndex, const JournalStep& step, const wchar_t*& pszCall, DWORD& dwError)
{
    const CString strTarget = Installed(step.strPath);
    const CString strStaged = Staged(step.strPath);
    const CString strBackup = Backup(nIndex);
    const bool bBackedUp = step.HasOriginal() && Exists(strBackup);
    // A step that never moved its installed file aside changed nothing.
    if (step.HasOriginal() && !bBackedUp) return true;
    const bool bInPlace = IsStagedFileInPlace(step, bBackedUp);
    const bool bCopyLeft = Exists(strTarget + kPartialFileSuffix);
    if (!bInPlace && !bCopyLeft && (!bBackedUp || Exists(strTarget))) return true;
    // Whatever was planted since: nothing is put back through a link in
    // the install folder (one in the staging folder is passed by below).
    if (FindLinkOnTheWay(step.strPath, pszCall, dwError)) return false;
    RemoveFileUnlessLink(strTarget + kPartialFileSuffix);   // a copy that never counted
    if (bInPlace) {
        // Back into the staging folder, so that the update stays whole for a
        // retry; where a copy of it is still there, the placed one goes.
        // Never through a link planted in the staging folder since: the
        // file then goes, and the update with it.
        if (!Exists(strStaged) && !HasLinkOnTheWay(m_folders.strStaging, StagedRelative(step.strPath))) {
            CreateFolderForFile(strStaged);
            if (!MoveOrCopyChecked(strTarget, strStaged, false, pszCall, dwError)) return false;
        }
        pszCall = L"DeleteFileW";
        MakeWritable(strTarget);
        if (Exists(strTarget) && !DeleteFileW(strTarget)) {
            dwError = GetLastError();
            return false;
        }
    }
    if (!bBackedUp || Exists(strTarget)) return true;
    return MoveOrCopyChecked(strBackup, strTarget, false, pszCall, dwError);
}

// Beside the backups: the versions the set is to return between.
void CInstallTransaction::MarkRollbackSetAsked() const
{
    const std::string text = WideToUtf8(m_strFromVersion) + "\t" + WideToUtf8(m_strToVersion) + "\n";
    if (!WriteTextFileWhole(m_strBackup + L"\\keep", text))
        LogFailure(L"install: asking for the rollback set; nothing is kept for /rollback", L"WriteFile", GetLastError());
}

// After the commit, for a set that was asked for: the fingerprints of both
// sides of every step, beside the backups. The installed side is what the
// staged files' record says (each was checked against it before it went in
// place); the earlier side is read from the backups. False (logged) when
// no set was asked for or a side cannot be read.
bool CInstallTransaction::RecordRollbackSet() const
{
    std::vector<std::string> asked;
    if (!ReadTextFileLines(m_strBackup + L"\\keep", asked) || asked.size() != 1) return false;
    const std::vector<std::string> versions = SplitFields(asked[0]);
    if (versions.size() != 2) return false;
    RollbackRecord record;
    record.strRun = m_strBackupName;
    record.strFromVersion = Utf8ToWide(versions[0]);
    record.strToVersion = Utf8ToWide(versions[1]);
    std::map<CString, CString> staged;   // upper-case item path: fingerprint
    StagedManifest manifest;
    if (ReadStagedManifest(m_folders.strWork + L"\\manifest", manifest)) {
        for (const StagedFile& file : manifest.files) {
            CString strKey = file.strPath;
            staged[strKey.MakeUpper()] = file.strFingerprint;
        }
    }
    record.entries.resize(m_steps.size());
    ForEachIndexInParallel(
        m_steps.size(),
        [&](size_t i) {
            const JournalStep& step = m_steps[i];
            RollbackEntry& entry = record.entries[i];
            entry.nIndex = i;
            entry.nKind = step.nKind;
            entry.strPath = step.strPath;
            CString strKey = step.strPath;
            const auto found = staged.find(strKey.MakeUpper());
            if (step.HasStaged())
                entry.strInstalled = found != staged.end() ? found->second : GetFileFingerprint(Installed(step.strPath));
            if (step.HasOriginal()) entry.strEarlier = GetFileFingerprint(Backup(i));
        },
        [&](size_t i) { record.entries[i].strPath.Empty(); });
    for (const RollbackEntry& entry : record.entries) {
        if (entry.strPath.IsEmpty() || (entry.HasInstalled() && entry.strInstalled.IsEmpty()) ||
            (entry.HasEarlier() && entry.strEarlier.IsEmpty())) {
            LogLine(L"install: " + entry.strPath + L" cannot be read; nothing is kept for /rollback");
            return false;
        }
    }
    if (WriteRollbackRecord(m_strBackup + L"\\record", record)) return true;
    LogFailure(L"install: recording the rollback set", L"WriteFile", GetLastError());
    return false;
}

// The earlier set goes whatever happens: it no longer describes the last
// update. Renamed among the backups first, so that no half-removed set is
// ever taken for one; where it cannot be, its record goes first.
void CInstallTransaction::RetireRollbackSet(const CString& strSet) const
{
    if (IsLinkPath(strSet)) {
        RemoveLinkAt(strSet);
        return;
    }
    if (!Exists(strSet)) return;
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    CString strRetired;
    strRetired.Format(L"%s\\%s-retired-%08lx%08lx", m_folders.strWork.GetString(), kFormerBackupFolderName,
                      now.dwHighDateTime, now.dwLowDateTime);
    if (MoveFileExW(strSet, strRetired, 0)) {
        RemoveTreeAsFarAsPossible(strRetired);
        return;
    }
    LogFailure(L"install: setting the earlier rollback set aside", L"MoveFileExW", GetLastError());
    DeleteFileW(strSet + L"\\record");
    RemoveTreeAsFarAsPossible(strSet);
}

// Moves every backup of this run into the set, slot by slot; a backup
// already moved by a run that was cut short is found there.
bool CInstallTransaction::MoveBackupsInto(const CString& strSet) const
{
    CFileFind slots;
    BOOL bMore = slots.FindFile(m_strBackup + L"\\*");
    while (bMore) {
        bMore = slots.FindNextFile();
        if (slots.IsDots() || !slots.IsDirectory() || slots.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const CString strSlotFolder = strSet + L"\\" + slots.GetFileName();
        if (!CreateDirectoryW(strSlotFolder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            LogFailure(L"install: keeping the rollback set", L"CreateDirectoryW", GetLastError());
            return false;
        }
        CFileFind backups;
        BOOL bMoreBackups = backups.FindFile(slots.GetFilePath() + L"\\*");
        while (bMoreBackups) {
            bMoreBackups = backups.FindNextFile();
            if (backups.IsDots() || backups.IsDirectory()) continue;
            if (MoveFileExW(backups.GetFilePath(), strSlotFolder + L"\\" + backups.GetFileName(), 0)) continue;
            LogFailure(L"install: keeping the rollback set", L"MoveFileExW", GetLastError());
            return false;
        }
    }
    return true;
}

// After the commit: this run's backups become the rollback set, file by
// file (a folder that holds a running program cannot be renamed), and its
// record last: only a set with its record counts. Done again by a recovery,
// it goes on where it was cut short, or finds the set already kept.
void CInstallTransaction::SettleRollbackSet()
{
    const CString strSet = RollbackSetFolderOf(m_folders);
    const CString strRecord = strSet + L"\\record", strFilling = strSet + L"\\filling";
    RollbackRecord kept;
    if (!m_strBackupName.IsEmpty() && !IsLinkPath(strSet) && ReadRollbackRecord(strRecord, kept) &&
        kept.strRun == m_strBackupName) {
        DeleteFileW(strFilling);
        return;
    }
    const bool bRecorded = !m_strBackup.IsEmpty() && (Exists(m_strBackup + L"\\record") || RecordRollbackSet());
    std::vector<std::string> filling;
    const bool bGoesOn = bRecorded && !IsLinkPath(strSet) && ReadTextFileLines(strFilling, filling) && filling.size() == 1 &&
                         filling[0] == WideToUtf8(m_strBackupName);
    if (!bGoesOn) {
        RetireRollbackSet(strSet);
        if (!bRecorded) return;
        if (Exists(strSet) || !CreateDirectoryW(strSet, nullptr) ||
            !WriteTextFileWhole(strFilling, WideToUtf8(m_strBackupName) + "\n")) {
            LogFailure(L"install: keeping the rollback set; nothing is kept for /rollback", L"CreateDirectoryW", GetLastError());
            return;
        }
    }
    if (!MoveBackupsInto(strSet) || !MoveFileExW(m_strBackup + L"\\record", strRecord, MOVEFILE_WRITE_THROUGH)) {
        LogLine(L"install: nothing is kept for /rollback");
        RetireRollbackSet(strSet);
        return;
    }
    DeleteFileW(strFilling);
    CString strLine;
    strLine.Format(L"install: kept what the update replaced and removed for /rollback: %llu bytes", FolderBytes(strSet));
    LogLine(strLine);
}

void CInstallTransaction::CleanUpRollback()
{
    RemoveEmptiedFolders();
    RemoveBackupFolders();
    if (m_settle) m_settle();
    // The journal goes last but the set: until then a killed run is
    // completed again.
    DeleteFileW(m_folders.strJournal);
    DeleteFolderTree(m_folders.strStaging);
}

void CInstallTransaction::CleanUp()
{
    if (m_nRole == TransactionRole::Rollback) {
        CleanUpRollback();
        return;
    }
    RemoveEmptiedFolders();
    // Before the staged files' record goes: it names what was installed.
    SettleRollbackSet();
    DeleteFileW(m_folders.strWork + L"\\manifest");
    RemoveBackupFolders();
    RemoveStagedLeftovers();
    // The journal goes last of the files: until then a killed run is
    // completed again.
    DeleteFileW(m_folders.strJournal);
    DeleteFolderTreeExcept(m_folders.strStaging, RollbackSetFolderOf(m_folders));
    // Only now may a wizard or a background download take the staging
    // folder: Quillora may already run again, and so may they.
    WriteSetting(kVersionBeforeUpdateKey, L"");
    WriteSetting(L"update-cache", L"");
}

// From each removed file's folder up to the install folder, every folder
// that is now empty goes; one that holds anything (a user's file) stays,
// and so do the folders above it. A link is never removed: it is not ours.
void CInstallTransaction::RemoveEmptiedFolders() const
{
    for (const CString& strPath : m_removals) {
        for (int nCut = strPath.ReverseFind(L'\\'); nCut > 0; nCut = strPath.Left(nCut).ReverseFind(L'\\')) {
            const CString strFolder = strPath.Left(nCut);
            CString strLink, strCall;
            if (m_installLinks.FindLink(strFolder, strLink, strCall) || !RemoveDirectoryW(Installed(strFolder))) break;
            LogLine(L"install: removed the emptied folder " + strFolder);
        }
    }
}

void CInstallTransaction::RemoveLeftovers()
{
    if (RemoveLinksAtWorkFolders()) return;
    RemoveBackupFolders();
    // What a rollback could not remove (its own running program, say); a
    // set with its record, or a rollback's journal, stays.
    const CString strSet = RollbackSetFolderOf(m_folders);
    if (IsLinkPath(strSet)) RemoveLinkAt(strSet);
    else if (Exists(strSet) && !Exists(strSet + L"\\record") && !Exists(strSet + L"\\journal")) RemoveTreeAsFarAsPossible(strSet);
    DeleteFileW(m_folders.strJournal + L".new");
    // Only empty folders go: a wizard may be filling the staging folder.
    RemoveDirectoryW(m_folders.strWork);
    RemoveDirectoryW(m_folders.strStaging);
}

// Every run's backup folder, this one's and any an earlier run could not
// remove; called only while no journal needs them.
void CInstallTransaction::RemoveBackupFolders()
{
    CFileFind finder;
    BOOL bMore = finder.FindFile(m_folders.strWork + L"\\*");
    while (bMore) {
        bMore = finder.FindNextFile();
        if (finder.IsDots() || !IsBackupFolderEntry(finder.GetFileName())) continue;
        RemoveTreeAsFarAsPossible(finder.GetFilePath());
    }
    finder.Close();
}

void CInstallTransaction::RemoveStagedLeftovers()
{
    CFileFind finder;
    BOOL bMore = finder.FindFile(m_folders.strStaging + L"\\*");
    while (bMore) {
        bMore = finder.FindNextFile();
        if (finder.IsDots()) continue;
        const CString strPath = finder.GetFilePath();
        if (strPath.CompareNoCase(m_folders.strWork) == 0) continue;
        if (finder.IsDirectory() && !finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) DeleteFolderTree(strPath);
        else if (finder.IsDirectory()) RemoveLinkAt(strPath);
        else RemoveFileUnlessLink(strPath);
    }
    finder.Close();
}
