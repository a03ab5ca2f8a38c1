/*
 * Turns an InstallJournal into text and back, and sorts what the disk holds into a JournalState.
 * Writing builds the plan as one string for a single whole write, and the commit later appends a
 * line to the same file. Reading picks the format from the first line, parses up to "planned", and
 * fills the caller's journal only once the whole plan has been accepted.
 */
#include "InstallJournal.h"
#include "Settings.h"
#include "TextFile.h"

const wchar_t* const kFormerBackupFolderName = L"backup";

namespace {
const char kHeader[] = "Quillora install journal 2";
const char kFormerHeader[] = "Quillora install journal 1";
const char kBackupsKey[] = "backups";
const char kFolderKey[] = "folder";
const char kStepKey[] = "step";
const char kFormerFileKey[] = "file";
const char kPlanned[] = "planned";
const char kCommitted[] = "committed";

struct StepName {
    StepKind nKind;
    const char* pszName;
};
const StepName kStepNames[] = { { StepKind::Add, "add" }, { StepKind::Replace, "replace" }, { StepKind::Remove, "remove" } };

bool IsItemPath(const CString& strPath)
{
    return strPath.GetLength() > 1 && strPath[0] == L'\\';
}

// A plain name in the work folder, nothing that leads elsewhere.
bool IsBackupFolderName(const CString& strName)
{
    // The prefix may be in either case here, but the loop below takes lower case only:
    // "backup-01d9" passes, "Backup-01d9" does not. Backslashes and dots fail there too, so the
    // name cannot climb out of the work folder.
    if (strName.Left(6).CompareNoCase(kFormerBackupFolderName) != 0) return false;
    for (int i = 0; i < strName.GetLength(); ++i) {
        const wchar_t ch = strName[i];
        if (!(ch >= L'a' && ch <= L'z') && !(ch >= L'0' && ch <= L'9') && ch != L'-') return false;
    }
    return true;
}

bool ParseStep(const std::vector<std::string>& fields, bool bFormer, JournalStep& step)
{
    if (fields.size() != 3) return false;
    if (bFormer) {
        if (fields[0] != kFormerFileKey || (fields[1] != "0" && fields[1] != "1")) return false;
        // Format 1 knows no removals: "1" means there is an original to put back, "0" that there
        // is none.
        step.nKind = fields[1] == "1" ? StepKind::Replace : StepKind::Add;
    } else if (fields[0] != kStepKey || !KindOfName(fields[1], step.nKind)) {
        return false;
    }
    step.strPath = Utf8ToWide(fields[2]);
    return IsItemPath(step.strPath);
}

bool ParseLine(const std::string& strLine, bool bFormer, InstallJournal& journal)
{
    std::vector<std::string> fields = SplitFields(strLine);
    if (fields.size() == 2 && fields[0] == kFolderKey) {
        journal.createdFolders.push_back(Utf8ToWide(fields[1]));
        // The path is checked after it was added; on false ReadInstallJournal drops the whole
        // result, so a bad entry never reaches the caller.
        return IsItemPath(journal.createdFolders.back());
    }
    if (!bFormer && fields.size() == 2 && fields[0] == kBackupsKey) {
        journal.strBackupFolder = Utf8ToWide(fields[1]);
        return IsBackupFolderName(journal.strBackupFolder);
    }
    JournalStep step;
    if (!ParseStep(fields, bFormer, step)) return false;
    journal.steps.push_back(step);
    return true;
}
}

const char* NameOfStepKind(StepKind nKind)
{
    for (const StepName& name : kStepNames) {
        if (name.nKind == nKind) return name.pszName;
    }
    return "";
}

bool KindOfName(const std::string& strName, StepKind& nKind)
{
    for (const StepName& name : kStepNames) {
        if (strName != name.pszName) continue;
        nKind = name.nKind;
        return true;
    }
    return false;
}

CString GetInstallJournalPath()
{
    return GetUpdateWorkFolder() + L"\\journal";
}

bool WriteInstallJournal(const CString& strPath, const InstallJournal& journal)
{
    std::string text = std::string(kHeader) + "\n";
    text += std::string(kBackupsKey) + "\t" + WideToUtf8(journal.strBackupFolder) + "\n";
    for (const CString& strFolder : journal.createdFolders) text += std::string(kFolderKey) + "\t" + WideToUtf8(strFolder) + "\n";
    for (const JournalStep& step : journal.steps)
        text += std::string(kStepKey) + "\t" + NameOfStepKind(step.nKind) + "\t" + WideToUtf8(step.strPath) + "\n";
    // Has to stay the last line of the plan: without it the reader takes the run as one that
    // changed nothing.
    text += std::string(kPlanned) + "\n";
    return WriteTextFileWhole(strPath, text);
}

bool MarkInstallJournalCommitted(const CString& strPath)
{
    return AppendTextLine(strPath, kCommitted);
}

JournalState ReadInstallJournal(const CString& strPath, InstallJournal& journal, DWORD& dwError)
{
    std::vector<std::string> lines;
    if (!ReadTextFileLines(strPath, lines, &dwError)) {
        const bool bAbsent = dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
        return bAbsent ? JournalState::None : JournalState::Unreadable;
    }
    // From here on the file itself could be read, so this stands for bad contents on each early
    // return below.
    dwError = ERROR_FILE_INVALID;
    // Whole writes leave no other first line; a cut-off first line changed nothing.
    if (lines.empty()) return JournalState::Unplanned;
    const bool bFormer = lines[0] == kFormerHeader;
    if (!bFormer && lines[0] != kHeader) return JournalState::Unreadable;
    InstallJournal result;
    if (bFormer) result.strBackupFolder = kFormerBackupFolderName;
    size_t i = 1;
    for (; i < lines.size() && lines[i] != kPlanned; ++i) {
        if (!ParseLine(lines[i], bFormer, result)) return JournalState::Unreadable;
    }
    // No "planned" line was met. A header, a backups line and one step make three lines, so i ends
    // at 3 and the plan counts as unfinished.
    if (i == lines.size()) return JournalState::Unplanned;
    // Only format 2 can get here without a name, when its backups line is absent; the steps'
    // backups could then not be found.
    if (result.strBackupFolder.IsEmpty()) return JournalState::Unreadable;
    // Only the line right after "planned" counts, and it must match exactly: a cut-off "commit"
    // leaves the run Planned, to be undone.
    result.bCommitted = i + 1 < lines.size() && lines[i + 1] == kCommitted;
    journal = result;
    dwError = ERROR_SUCCESS;
    return result.bCommitted ? JournalState::Committed : JournalState::Planned;
}
