// The install's own records, read back by a later run: the journal of an
// installation, the record of a staged update and that of a rollback set. What reads as a record
// is written again and must read back the same.
#include "FuzzTarget.h"
#include "InstallJournal.h"
#include "RollbackSet.h"
#include "StagedManifest.h"
#include <cstdlib>

namespace {
// Compares what the journal lists, in order. The committed flag is left out; RunJournal covers it
// by comparing the states of the two reads.
bool SameJournal(const InstallJournal& a, const InstallJournal& b)
{
    if (a.strBackupFolder != b.strBackupFolder || a.createdFolders != b.createdFolders || a.steps.size() != b.steps.size())
        return false;
    // The step counts were found equal above, so one index serves both lists.
    for (size_t i = 0; i < a.steps.size(); ++i) {
        if (a.steps[i].nKind != b.steps[i].nKind || a.steps[i].strPath != b.steps[i].strPath) return false;
    }
    return true;
}

// The reader takes a path, so the input goes through a scratch file first. A journal that reads as
// planned or committed is written to a second file, which must give the same state and content.
void RunJournal(const std::string& input)
{
    const std::wstring strPath = FuzzScratchFolder() + L"\\journal";
    WriteFuzzFile(strPath, input);
    InstallJournal journal;
    DWORD dwError = 0;
    const JournalState state = ReadInstallJournal(strPath.c_str(), journal, dwError);
    // Any other state ends the run, as there is no journal to write back.
    if (state != JournalState::Planned && state != JournalState::Committed) return;
    const std::wstring strAgain = FuzzScratchFolder() + L"\\journal-again";
    if (!WriteInstallJournal(strAgain.c_str(), journal)) abort();
    // The mark is added in a step of its own after the write, so that a journal read as Committed
    // can come back as Committed.
    if (journal.bCommitted && !MarkInstallJournalCommitted(strAgain.c_str())) abort();
    InstallJournal again;
    // The order of the operands matters: the read on the left fills again before SameJournal looks
    // at it.
    if (ReadInstallJournal(strAgain.c_str(), again, dwError) != state || !SameJournal(journal, again)) abort();
}

// Does the same round trip for the staged update: read, check the sizes, write to a second file,
// read that and compare.
void RunManifest(const std::string& input)
{
    const std::wstring strPath = FuzzScratchFolder() + L"\\manifest";
    WriteFuzzFile(strPath, input);
    StagedManifest manifest;
    if (!ReadStagedManifest(strPath.c_str(), manifest)) return;
    for (const StagedFile& file : manifest.files) {
        // An empty file may be staged, so 0 passes and only a negative size aborts.
        if (file.nSize < 0) abort();
    }
    const std::wstring strAgain = FuzzScratchFolder() + L"\\manifest-again";
    if (!WriteStagedManifest(strAgain.c_str(), manifest)) abort();
    StagedManifest again;
    // The read comes first because the other operands look at what it filled in. Equal file counts
    // also keep the index of the loop below within both lists.
    if (!ReadStagedManifest(strAgain.c_str(), again) || again.strInstalledVersion != manifest.strInstalledVersion ||
        again.files.size() != manifest.files.size() || again.removals.size() != manifest.removals.size())
        abort();
    for (size_t i = 0; i < again.files.size(); ++i) {
        const StagedFile &a = manifest.files[i], &b = again.files[i];
        if (a.strPath != b.strPath || a.nSize != b.nSize || a.strFingerprint != b.strFingerprint) abort();
    }
}
}

namespace {
// Round trip for the rollback record, with a check of each entry before anything is written back.
void RunRollbackRecord(const std::string& input)
{
    const std::wstring strPath = FuzzScratchFolder() + L"\\record";
    WriteFuzzFile(strPath, input);
    RollbackRecord record;
    if (!ReadRollbackRecord(strPath.c_str(), record)) return;
    // The equality signs below catch both mismatches: HasEarlier() true with an empty strEarlier
    // aborts, and so does false with a text in it. The installed side works alike.
    for (const RollbackEntry& entry : record.entries) {
        // What is put back and what is compared must be there where its side has a file.
        if (entry.HasEarlier() == entry.strEarlier.IsEmpty() || entry.HasInstalled() == entry.strInstalled.IsEmpty()) abort();
        // The test for an empty path has to come first, since the next one reads the first
        // character.
        if (entry.strPath.IsEmpty() || entry.strPath[0] != L'\\') abort();
    }
    const std::wstring strAgain = FuzzScratchFolder() + L"\\record-again";
    if (!WriteRollbackRecord(strAgain.c_str(), record)) abort();
    RollbackRecord again;
    if (!ReadRollbackRecord(strAgain.c_str(), again) || again.strRun != record.strRun ||
        again.strFromVersion != record.strFromVersion || again.strToVersion != record.strToVersion ||
        again.entries.size() != record.entries.size())
        abort();
    for (size_t i = 0; i < again.entries.size(); ++i) {
        // Entries are compared by position, so a writer or reader that changed their order would
        // abort here too.
        const RollbackEntry &a = record.entries[i], &b = again.entries[i];
        if (a.nIndex != b.nIndex || a.nKind != b.nKind || a.strPath != b.strPath || a.strInstalled != b.strInstalled ||
            a.strEarlier != b.strEarlier)
            abort();
    }
}
}

extern const FuzzTarget g_rollbackTarget = {
    "rollback", 64 * 1024,
    { "Quillora rollback set 1\n", "run\tbackup-", "from\t", "to\t", "step\t", "\tadd\t", "\treplace\t", "\tremove\t",
      "\t-\t", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "\t\\", "\r\n", "\n" },
    RunRollbackRecord,
};

// The tokens hold the heading with number 2 and with number 1, so mutated input can start with
// either.
extern const FuzzTarget g_journalTarget = {
    "journal", 64 * 1024,
    { "Quillora install journal 2\n", "Quillora install journal 1\n", "backups\tbackup-", "folder\t\\", "step\tadd\t\\",
      "step\treplace\t\\", "step\tremove\t\\", "file\t0\t\\", "file\t1\t\\", "planned\n", "committed\n", "\t", "\r\n" },
    RunJournal,
};

extern const FuzzTarget g_manifestTarget = {
    "manifest", 64 * 1024,
    { "Quillora staged update 1\n", "installed-version\t", "file\t", "remove\t", "\t\\",
      "da39a3ee5e6b4b0d3255bfef95601890afd80709", "\t", "\r\n", "\n" },
    RunManifest,
};
