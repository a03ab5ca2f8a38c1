// Puts staged files in place as one transaction: each installed file is
// renamed aside into the run's own backup folder, then the staged file is
// renamed into its place (a copy, checked before it counts, where the two
// lie on different volumes). Running programs that allow renaming, such as
// this updater or a DLL the shell has loaded, are replaced too. Either every
// file is replaced or, after any failure, every replaced file is put back; a
// journal lets the next run finish or undo a run that was killed.
#pragma once
#include "AfxString.h"
#include "InstallJournal.h"
#include "LinkCheck.h"
#include <functional>
#include <map>
#include <set>
#include <vector>

struct InstallFolders {
    CString strInstall;   // the install folder
    CString strStaging;   // the staging folder
    CString strWork;      // the staging folder's work folder (journal, backups)
    CString strJournal;
};

// The folders of the running updater; in the form that the file functions
// take whole beyond MAX_PATH when bLongPaths is set.
InstallFolders GetInstallFolders(bool bLongPaths);

// The error of a failure that met a link (or a reparse point) in the
// install or the staging folder: it is kept, and nothing is done through it.
const DWORD kLinkFoundError = ERROR_CANT_ACCESS_FILE;

// Why a file could not be put in place.
struct InstallFailure {
    CString strPath;           // item path
    CString strCall;           // the system call that failed
    DWORD dwError = 0;
    bool bCanPass = true;      // false: this update can never be installed
};

enum class ApplyResult {
    Committed,        // every file in place, the journal says so
    Undone,           // nothing changed any more
    UndoUnfinished,   // something could not be put back yet: try later
};

// The rollback set's folder for these folders: work folder + "\rollback".
CString RollbackSetFolderOf(const InstallFolders& folders);

// An installation puts staged files in place; a rollback puts the rollback
// set's earlier files back, its "staging folder" being the set.
enum class TransactionRole { Install, Rollback };

class CInstallTransaction {
public:
    explicit CInstallTransaction(const InstallFolders& folders, TransactionRole nRole = TransactionRole::Install);

    // An installation: keep what it replaces and removes as the rollback
    // set, between these versions. Apply marks its backups for it before it
    // commits; the clean-up records both sides' fingerprints and moves the
    // backups into the set's place. Without it the clean-up drops any
    // earlier set, which no longer describes the last update.
    void KeepRollbackSet(const CString& strFromVersion, const CString& strToVersion);
    // A rollback: where the file of each item path lies, relative to the
    // staging folder (keys in upper case; a path not given lies under its
    // own name), and what its commit settles before the journal goes.
    void TakeFilesFrom(const std::map<CString, CString>& sources) { m_sources = sources; }
    void SettleWith(const std::function<void()>& settle) { m_settle = settle; }

    // A link in the place of the staging folder or of its work folder is
    // removed, never entered. True when one was found.
    bool RemoveLinksAtWorkFolders();
    // What an earlier run left: a committed run is cleaned up, one that was
    // not is undone, so its update is pending again. None when no journal
    // was found; Planned when an undo could not be finished (try later);
    // Unreadable when the journal is there but cannot be read now.
    JournalState Recover(InstallFailure& failure);
    // Puts the staged files (item paths) in place and commits. On failure
    // everything is put back as it was and failure says why. installed,
    // when given, tells for each file whether an installed file is in its
    // place (else the disk is asked).
    // Installed files (item paths) that Apply removes too, inside the
    // transaction: moved into the backup area, put back by an undo. The
    // folders they leave empty go after the commit.
    void RemoveAlso(const std::vector<CString>& removals) { m_removals = removals; }
    ApplyResult Apply(const std::vector<CString>& files, InstallFailure& failure,
                      const std::vector<char>* pInstalled = nullptr);
    // After the commit: clears the pending mark, removes the backups, the
    // staging folder and, last, the journal.
    void CleanUp();
    // What a completed run could not remove yet (the running updater's own
    // old program file, say), once nothing is pending.
    void RemoveLeftovers();

private:
    CString Installed(const CString& strPath) const;
    CString Staged(const CString& strPath) const;
    CString StagedRelative(const CString& strPath) const;
    void MarkRollbackSetAsked() const;
    bool RecordRollbackSet() const;
    void SettleRollbackSet();
    bool MoveBackupsInto(const CString& strSet) const;
    void RetireRollbackSet(const CString& strSet) const;
    void CleanUpRollback();
    CString BackupSlotFolder(size_t nIndex) const;
    CString Backup(size_t nIndex) const;
    void UseBackupFolder(const CString& strName);
    InstallJournal Plan(const std::vector<CString>& files, const std::vector<char>* pInstalled) const;
    bool CreateFreshBackupFolder(InstallJournal& journal, InstallFailure& failure);
    bool CreateFolders(const InstallJournal& journal, InstallFailure& failure);
    std::vector<char> StepsClearOfLinks(const InstallJournal& journal) const;
    bool TakeStep(size_t nIndex, const JournalStep& step, InstallFailure& failure, bool bClearOfLinks);
    bool Commit(const InstallJournal& journal, InstallFailure& failure);
    bool Undo(const InstallJournal& journal, InstallFailure& failure);
    bool UndoStep(size_t nIndex, const JournalStep& step, const wchar_t*& pszCall, DWORD& dwError);
    bool IsStagedFileInPlace(const JournalStep& step, bool bBackedUp) const;
    bool FindLinkOnTheWay(const CString& strPath, const wchar_t*& pszCall, DWORD& dwError) const;
    bool StopsAtLink(const CString& strPath, InstallFailure& failure) const;
    void RemoveBackupFolders();
    void RemoveEmptiedFolders() const;
    void RemoveStagedLeftovers();

    InstallFolders m_folders;
    CLinkCheck m_installLinks;
    CString m_strBackup;   // the run's backup folder
    std::vector<CString> m_removals;   // to plan, or, once committed, whose emptied folders go
    std::set<size_t> m_createdSlotFolders;
    TransactionRole m_nRole;
    CString m_strBackupName;   // the run's backup folder, by name
    bool m_bKeepRollback = false;
    CString m_strFromVersion, m_strToVersion;
    std::map<CString, CString> m_sources;
    std::vector<JournalStep> m_steps;   // the plan, once applied or found committed
    std::function<void()> m_settle;
};
