// The rollback set: what the last installation replaced and removed, kept
// until the next one so that "/rollback" can return the install to the
// release before. It is that installation's own backup folder, renamed whole
// into GetRollbackSetFolder() once the installation has committed, with a
// record beside the backups: the versions on both sides and, for each step,
// the fingerprint of the file as the update installed it and as it was
// before. A set whose record is missing or unreadable is no set.
//
// Record format, UTF-8 lines of tab-separated fields:
//   Quillora rollback set 1
//   run <TAB> <name of the installation's backup folder>
//   from <TAB> <version before the update>
//   to <TAB> <version the update installed>
//   step <TAB> <index> <TAB> add|replace|remove <TAB> <SHA-1 installed or -> <TAB> <SHA-1 before or -> <TAB> <item path>
// The file as it was before step n lies in the set's "\<n / 64>\<n % 64>".
#pragma once
#include "AfxString.h"
#include "InstallJournal.h"
#include <vector>

struct RollbackEntry {
    size_t nIndex = 0;                 // the installation's step
    StepKind nKind = StepKind::Add;    // what the installation did
    CString strPath;                   // item path
    CString strInstalled;              // fingerprint as installed; empty for a removal
    CString strEarlier;                // fingerprint before; empty for an addition
    bool HasEarlier() const { return nKind != StepKind::Add; }
    bool HasInstalled() const { return nKind != StepKind::Remove; }
};

struct RollbackRecord {
    CString strRun;           // the installation's backup folder name
    CString strFromVersion;   // what "/rollback" restores
    CString strToVersion;     // what it leaves, and records as skipped
    std::vector<RollbackEntry> entries;
};

// Set folder + "\record", "\journal".
CString GetRollbackRecordPath();
CString GetRollbackJournalPath();
// The backup of step nIndex, relative to its folder: "\<n / 64>\<n % 64>".
CString RollbackSlotOf(size_t nIndex);

bool WriteRollbackRecord(const CString& strPath, const RollbackRecord& record);
// False when there is no record or it is not one this program wrote: every
// path plain, every index used once and in the installation's range, every
// fingerprint 40 hexadecimal digits where its side has a file.
bool ReadRollbackRecord(const CString& strPath, RollbackRecord& record);

// Whether an installation keeps its rollback set: the machine policy's
// KeepRollback when it gives one, else the setting (0 turns it off).
bool IsRollbackSetKept();

// The bytes the files below a folder take, links not followed.
unsigned long long FolderBytes(const CString& strFolder);
