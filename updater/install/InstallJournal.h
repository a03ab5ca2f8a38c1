// The journal of one deferred installation. The whole plan (every folder to
// create, every file to put in place, and whether an installed file was
// there before) is written before the first change; "committed" is appended
// once every file is in place. From the plan and what the disk holds, the
// next run can tell for each file whether it was replaced, and so finish a
// committed run or put back everything of one that was not.
//
// Format, UTF-8 lines of tab-separated fields:
//   Quillora install journal 1
//   folder <TAB> <item path of a folder the run creates>       (in creation order)
//   file <TAB> <0|1: an installed file was there> <TAB> <item path>
//   planned
//   committed                                                   (appended at the end)
// The backup of the n-th file line (from 0) is backup folder +
// "\<n / 64>\<n % 64>".
#pragma once
#include "AfxString.h"
#include <vector>

struct JournalFile {
    CString strPath;
    bool bHadOriginal = false;
};

struct InstallJournal {
    std::vector<CString> createdFolders;
    std::vector<JournalFile> files;
    bool bCommitted = false;
};

enum class JournalState { None, Planned, Committed };

// Work folder + "\journal" and + "\backup".
CString GetInstallJournalPath();
CString GetInstallBackupFolder();

bool WriteInstallJournal(const CString& strPath, const InstallJournal& journal);
bool MarkInstallJournalCommitted(const CString& strPath);
// None also for a file that is not a complete journal of this program.
JournalState ReadInstallJournal(const CString& strPath, InstallJournal& journal);
