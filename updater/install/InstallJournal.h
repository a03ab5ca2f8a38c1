// The journal of one deferred installation. The whole plan (the run's own
// backup folder, every folder to create, every file step) is written before
// the first change; "committed" is appended once every step has taken
// effect and the staged files are on the disk. From the plan and what the
// disk holds, the next run can tell for each step whether it took effect,
// and so finish a committed run or put back everything of one that was not.
//
// Format, UTF-8 lines of tab-separated fields:
//   Quillora install journal 2
//   backups <TAB> <name of the run's backup folder in the work folder>
//   folder <TAB> <item path of a folder the run creates>       (in creation order)
//   step <TAB> add|replace|remove <TAB> <item path>
//   planned
//   committed                                                   (appended at the end)
// The backup of the n-th step (from 0) is backup folder +
// "\<n / 64>\<n % 64>". Each run's backup folder is new and empty when the
// plan is written, so anything found in it was put there by that run.
//
// Format 1, written by earlier versions, is still read: no "backups" line
// (the backups lie in the work folder's "backup"), and
//   file <TAB> <0|1: an installed file was there> <TAB> <item path>
// in place of the step lines.
#pragma once
#include "AfxString.h"
#include <string>
#include <vector>

enum class StepKind {
    Add,       // a staged file where none was installed
    Replace,   // the installed file aside, the staged one in its place
    Remove,    // the installed file aside, nothing in its place
};

// A step's kind as the journal and the rollback record write it ("add",
// "replace", "remove"); KindOfName false for any other text.
const char* NameOfStepKind(StepKind nKind);
bool KindOfName(const std::string& strName, StepKind& nKind);

struct JournalStep {
    StepKind nKind = StepKind::Add;
    CString strPath;   // item path

    bool HasOriginal() const { return nKind != StepKind::Add; }
    bool HasStaged() const { return nKind != StepKind::Remove; }
};

struct InstallJournal {
    CString strBackupFolder;   // a name in the work folder
    std::vector<CString> createdFolders;
    std::vector<JournalStep> steps;
    bool bCommitted = false;
};

enum class JournalState {
    None,         // no journal
    Unplanned,    // the plan was never finished: nothing was changed
    Planned,      // changes may have been made; not committed
    Committed,
    Unreadable,   // there, but it cannot be read now or is not one of ours
};

// Work folder + "\journal".
CString GetInstallJournalPath();
// The backup folder of journals in format 1.
extern const wchar_t* const kFormerBackupFolderName;

bool WriteInstallJournal(const CString& strPath, const InstallJournal& journal);
bool MarkInstallJournalCommitted(const CString& strPath);
// Only a journal that does not exist is None; one that cannot be opened
// (held by another program, say) is Unreadable, with the error in dwError.
JournalState ReadInstallJournal(const CString& strPath, InstallJournal& journal, DWORD& dwError);
