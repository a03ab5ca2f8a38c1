#include "InstallJournal.h"
#include "Settings.h"
#include "TextFile.h"

namespace {
const char kHeader[] = "Quillora install journal 1";
const char kFolderKey[] = "folder";
const char kFileKey[] = "file";
const char kPlanned[] = "planned";
const char kCommitted[] = "committed";

bool IsItemPath(const CString& strPath)
{
    return strPath.GetLength() > 1 && strPath[0] == L'\\';
}

bool ParseLine(const std::string& strLine, InstallJournal& journal)
{
    std::vector<std::string> fields = SplitFields(strLine);
    if (fields.size() == 2 && fields[0] == kFolderKey) {
        journal.createdFolders.push_back(Utf8ToWide(fields[1]));
        return IsItemPath(journal.createdFolders.back());
    }
    if (fields.size() == 3 && fields[0] == kFileKey && (fields[1] == "0" || fields[1] == "1")) {
        JournalFile file;
        file.bHadOriginal = fields[1] == "1";
        file.strPath = Utf8ToWide(fields[2]);
        journal.files.push_back(file);
        return IsItemPath(file.strPath);
    }
    return false;
}
}

CString GetInstallJournalPath()
{
    return GetUpdateWorkFolder() + L"\\journal";
}

CString GetInstallBackupFolder()
{
    return GetUpdateWorkFolder() + L"\\backup";
}

bool WriteInstallJournal(const CString& strPath, const InstallJournal& journal)
{
    std::string text = std::string(kHeader) + "\n";
    for (const CString& strFolder : journal.createdFolders) text += std::string(kFolderKey) + "\t" + WideToUtf8(strFolder) + "\n";
    for (const JournalFile& file : journal.files)
        text += std::string(kFileKey) + "\t" + (file.bHadOriginal ? "1" : "0") + "\t" + WideToUtf8(file.strPath) + "\n";
    text += std::string(kPlanned) + "\n";
    return WriteTextFileWhole(strPath, text);
}

bool MarkInstallJournalCommitted(const CString& strPath)
{
    return AppendTextLine(strPath, kCommitted);
}

JournalState ReadInstallJournal(const CString& strPath, InstallJournal& journal)
{
    std::vector<std::string> lines;
    if (!ReadTextFileLines(strPath, lines) || lines.empty() || lines[0] != kHeader) return JournalState::None;
    InstallJournal result;
    size_t i = 1;
    for (; i < lines.size() && lines[i] != kPlanned; ++i) {
        if (!ParseLine(lines[i], result)) return JournalState::None;
    }
    if (i == lines.size()) return JournalState::None;   // the plan was never finished
    result.bCommitted = i + 1 < lines.size() && lines[i + 1] == kCommitted;
    journal = result;
    return result.bCommitted ? JournalState::Committed : JournalState::Planned;
}
