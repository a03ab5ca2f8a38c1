// What "/install" does with what earlier runs and other programs left: a
// journal in either format at each point of a run, stale and partial
// backups, links where its folders belong, a journal it cannot read yet,
// records it cannot use, a second run at the same exit, and what a user
// reads when the disk or the folder refuses.
#include "AfxHandle.h"
#include "FolderLockName.h"
#include "InstallSupport.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <functional>
#include <regex>

using namespace testsupport;
using namespace installtest;

namespace {
// The last file is the one a case may hold open, so that a retry of the
// whole update fails and what the undo left is seen as it is.
const std::vector<StagedFile> kUpdate = {
    { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" },
    { L"\\bin\\Shapeloom.dll", "1.0.0 renderer", "1.1.0 renderer" },
    { L"\\brushes\\deep\\new.dat", "", "new brushes" },
    { L"\\zzz.dat", "old z", "new z" },
};
// The backup folder of a format 2 run, which names it in its journal. Format 1 has no such line
// and uses the fixed name "backup".
const wchar_t kNewBackups[] = L"backup-00000000000000a1";

// The values before NoJournal follow the course of a run. PlanUnfinished lacks the "planned" line;
// SomeAside has the first file replaced and the second only moved away; AllInPlace has every file
// moved but no "committed" line.
enum class JournalPoint { PlanUnfinished, PlannedUntouched, SomeAside, AllInPlace, Committed, NoJournal };

struct EarlierRun {
    const char* pszName;
    bool bFormer;          // the journal format of earlier versions
    JournalPoint nPoint;
    // Extra leftovers made after the hand-written state; returns what must
    // stay alive during the first run.
    std::function<std::shared_ptr<void>(const UpdateScenario&)> leave;
};

std::wstring BackupOf(const UpdateScenario& s, bool bFormer, size_t nIndex)
{
    return s.InstallPath(L"\\update\\update\\") + (bFormer ? std::wstring(L"backup") : std::wstring(kNewBackups)) +
           L"\\0\\" + std::to_wstring(nIndex);
}

// Without flags the move fails if the target exists, so an installed file has to be moved aside
// before its staged copy can take its place. A failed ASSERT ends only this helper, not the test
// that called it.
void Move(const std::wstring& from, const std::wstring& to)
{
    MakeFolders(to.substr(0, to.rfind(L'\\')));
    ASSERT_TRUE(MoveFileExW(from.c_str(), to.c_str(), 0)) << Narrow(from) << " -> " << Narrow(to);
}

// The journal an earlier run wrote, and the files as that run left them
// when it was killed at this point.
void LeaveEarlierRun(const UpdateScenario& s, bool bFormer, JournalPoint nPoint)
{
    if (nPoint == JournalPoint::NoJournal) return;
    std::string journal = bFormer ? "Quillora install journal 1\n"
                                  : "Quillora install journal 2\nbackups\t" + Narrow(kNewBackups) + "\n";
    // The folders the update adds, the parent before its child, as they have to be made.
    journal += "folder\t\\brushes\nfolder\t\\brushes\\deep\n";
    for (const StagedFile& f : kUpdate) {
        const bool bHad = !f.oldBytes.empty();
        // For quillora.dat, format 1 gives the fields file, 1 and the path, and format 2 gives
        // step, replace and the path. An added file has 0 or add in the second field.
        journal += bFormer ? std::string("file\t") + (bHad ? "1" : "0") : std::string("step\t") + (bHad ? "replace" : "add");
        journal += "\t" + Narrow(f.path) + "\n";
    }
    if (nPoint != JournalPoint::PlanUnfinished) journal += "planned\n";
    if (nPoint == JournalPoint::Committed) journal += "committed\n";
    WriteFile(s.InstallPath(L"\\update\\update\\journal"), journal);
    // At these two points no file had been moved yet, so the journal is all that the killed run
    // leaves.
    if (nPoint == JournalPoint::PlanUnfinished || nPoint == JournalPoint::PlannedUntouched) return;

    MakeFolders(s.InstallPath(L"\\brushes\\deep"));
    // SomeAside completes only index 0. The second file is then moved to its backup below the
    // loop, which leaves its installed place empty and its staged copy still waiting.
    const size_t nDone = nPoint == JournalPoint::SomeAside ? 1 : kUpdate.size();
    for (size_t i = 0; i < nDone; ++i) {
        if (!kUpdate[i].oldBytes.empty()) Move(s.InstallPath(kUpdate[i].path), BackupOf(s, bFormer, i));
        Move(s.InstallPath(L"\\update" + kUpdate[i].path), s.InstallPath(kUpdate[i].path));
    }
    // The next file aside, its staged copy not yet in place.
    if (nPoint == JournalPoint::SomeAside) Move(s.InstallPath(kUpdate[1].path), BackupOf(s, bFormer, 1));
}

// Reads the whole log anew on each call, so it can also be polled while an updater is still
// running.
bool LogHas(const UpdateScenario& s, const std::string& text)
{
    return ReadFile(s.InstallPath(L"\\config\\updater.log")).find(text) != std::string::npos;
}

// The staged files without the work folder (record, journal, backups).
FileMap StagedOnly(FileMap files)
{
    for (auto it = files.begin(); it != files.end();) {
        // rfind with position 0 tests whether the path begins with the work folder. Erasing
        // returns the next entry, so the loop advances in just one of the two branches.
        it = it->first.rfind(L"\\update\\", 0) == 0 ? files.erase(it) : std::next(it);
    }
    return files;
}

// The caller takes both maps before it imitates the killed run, and passes the staged one through
// StagedOnly as well; otherwise the record and the journal would count as differences.
void ExpectPendingAndWhole(const UpdateScenario& s, const FileMap& oldSet, const FileMap& staged)
{
    EXPECT_EQ(oldSet, InstalledFileMap(s)) << "exactly the old files";
    EXPECT_EQ(staged, StagedOnly(StagedFileMap(s))) << "the staged update is whole again";
    EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
}

}

TEST(InstallRecovery, EveryPointAnEarlierRunWasKilledAtEndsAllOldOrAllNew)
{
    // The handle is returned so that the caller decides how long the backup stays locked: it is
    // released only after the first run has been checked.
    auto holdStale = [](const UpdateScenario& s) {
        // Another program still holds a backup that an earlier version left
        // where it put the first file's backup.
        WriteFile(BackupOf(s, true, 0), "stale backup of another run");
        return HoldOpen(BackupOf(s, true, 0), 0);
    };
    // The content is the first four bytes of "1.0.0 data". An undo that took this for a whole
    // backup would put a cut file over the intact original.
    auto partialCopy = [](const UpdateScenario& s) {
        // A copy into the first slot killed half-way; the original stays.
        WriteFile(BackupOf(s, true, 0), "1.0.");
        return std::shared_ptr<void>();
    };
    const std::vector<EarlierRun> cases = {
        { "format 1, a plan never finished", true, JournalPoint::PlanUnfinished, nullptr },
        { "format 1, planned, some files aside", true, JournalPoint::SomeAside, nullptr },
        { "format 1, planned, every file in place", true, JournalPoint::AllInPlace, nullptr },
        { "format 1, committed", true, JournalPoint::Committed, nullptr },
        { "format 1, planned, a killed copy left part of a backup", true, JournalPoint::PlannedUntouched, partialCopy },
        { "format 2, a plan never finished", false, JournalPoint::PlanUnfinished, nullptr },
        { "format 2, planned, some files aside", false, JournalPoint::SomeAside, nullptr },
        { "format 2, planned, every file in place", false, JournalPoint::AllInPlace, nullptr },
        { "format 2, committed", false, JournalPoint::Committed, nullptr },
        { "no journal, a stale backup held at the former place", false, JournalPoint::NoJournal, holdStale },
    };
    for (const EarlierRun& c : cases) {
        SCOPED_TRACE(c.pszName);
        UpdateScenario s;
        StagePending(s, kUpdate);
        // A file the update does not know. It is in both the old and the new set, so it has to
        // survive an undo as well as an installation.
        s.Installed(L"\\readme.txt", "not in the release");
        // Both maps must be taken here, while the files are whole; the next helper moves some of
        // them away.
        const FileMap oldSet = InstalledFileMap(s), staged = StagedOnly(StagedFileMap(s));
        const FileMap newSet = ExpectedNewSet(oldSet, kUpdate);
        LeaveEarlierRun(s, c.bFormer, c.nPoint);
        std::shared_ptr<void> left = c.leave ? c.leave(s) : nullptr;
        // Where the earlier run never touched the last file, holding it makes
        // the retry fail, so that what the recovery left is seen.
        const bool bLastTouched = c.nPoint == JournalPoint::AllInPlace || c.nPoint == JournalPoint::Committed;
        // Sharing mode 0 shuts out other programs, so the run cannot replace the last file. It
        // first recovers, then fails on the retry and has to undo its own steps as well.
        std::shared_ptr<void> held = bLastTouched ? nullptr : HoldOpen(s.InstallPath(L"\\zzz.dat"), 0);

        std::wstring message;
        EXPECT_EQ(bLastTouched ? 0u : 1u, RunInstall(s, message)) << "pending while the last file is held";
        held.reset();
        if (bLastTouched) {
            EXPECT_EQ(newSet, InstalledFileMap(s));
            EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
        } else {
            ExpectPendingAndWhole(s, oldSet, staged);
            EXPECT_NE(std::wstring::npos, message.find(L"zzz.dat")) << Narrow(message);
        }
        // Every file in place, yet only a committed journal counts as done.
        if (bLastTouched) {
            // Both points end with the new files, so only the log tells them apart: AllInPlace was
            // undone and installed again, while Committed was just finished.
            EXPECT_EQ(c.nPoint == JournalPoint::AllInPlace, LogHas(s, "install: put back \\quillora.dat"));
        }

        // The stale backup is let go before the next runs, which have to complete the update with
        // nothing in their way.
        left.reset();
        EndQuilloraOf(s);
        ExpectTheNextRunsCompleteIt(s, newSet);
    }
}

// While the journal cannot be opened, a run cannot know which files were moved, so it must neither
// undo, install nor clean up. Once the journal is free, the next run undoes the half-done work and
// installs.
TEST(InstallRecovery, AJournalThatCannotBeReadYetLeavesEverythingUntilItCan)
{
    UpdateScenario s;
    StagePending(s, kUpdate);
    const FileMap oldSet = InstalledFileMap(s);
    LeaveEarlierRun(s, false, JournalPoint::SomeAside);
    const FileMap leftByTheKilledRun = InstalledFileMap(s);
    // Names only: the comparison is made while the journal is held with no sharing, when its
    // content could not be read.
    const std::vector<std::wstring> stagingBefore = ListFiles(s.InstallPath(L"\\update"));
    {
        std::shared_ptr<void> held = HoldOpen(s.InstallPath(L"\\update\\update\\journal"), 0);
        std::wstring message;
        EXPECT_EQ(1u, RunInstall(s, message));
        EXPECT_NE(std::wstring::npos, message.find(L"update\\update\\journal")) << Narrow(message);
        EXPECT_EQ(leftByTheKilledRun, InstalledFileMap(s)) << "nothing changed while the journal was held";
        EXPECT_EQ(stagingBefore, ListFiles(s.InstallPath(L"\\update"))) << "backups and staged files stay";
        EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
        EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    }
    EndQuilloraOf(s);
    std::wstring message;
    // This run starts from one file replaced and one missing, so it reaches the full new set only
    // if it uses the backups and the staged files the first run left alone.
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(L"", message);
    EXPECT_EQ(ExpectedNewSet(oldSet, kUpdate), InstalledFileMap(s));
    ExpectNothingPendingOrLeft(s);
}

// Pairs each of the two places for a link with each way to start the program. The link leads to a
// folder with a nested file and a journal of its own, and both have to keep their content.
TEST(InstallRecovery, ALinkWhereAWorkFolderBelongsIsRemovedInEveryRun)
{
    struct LinkCase {
        const wchar_t* pszLink;
        const wchar_t* pszRun;   // "/check", "/install" or "" for the wizard
    };
    const std::vector<LinkCase> cases = {
        { L"\\update\\update\\backup", L"/check" },  { L"\\update\\update\\backup", L"" },
        { L"\\update\\update\\backup", L"/install" }, { L"\\update\\update", L"/check" },
        { L"\\update\\update", L"" },                { L"\\update\\update", L"/install" },
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(Narrow(c.pszLink) + " through " + (*c.pszRun ? Narrow(c.pszRun) : std::string("the wizard")));
        UpdateScenario s;
        TempFolder victim(L"victim");
        // Laid out as backups are, so that a walk that entered it would
        // take these for its own.
        MakeFolders(victim / L"0");
        WriteFile(victim / L"0\\0", "another program's nested file");
        WriteFile(victim / L"journal", "another program's journal");
        const bool bInstall = std::wstring(c.pszRun) == L"/install";
        if (bInstall) StagePending(s, kUpdate);
        const FileMap oldSet = InstalledFileMap(s);
        MakeFolders(s.InstallPath(L"\\update\\update"));
        // Clears the name for the link. When the link stands for the whole work folder, this also
        // takes away the record that StagePending wrote.
        RemoveTree(s.InstallPath(c.pszLink));
        if (!MakeHostLink(victim.Path(), s.InstallPath(c.pszLink))) GTEST_SKIP() << "no symbolic links here";

        // Where the link held the record, nothing tells what was staged.
        const bool bDiscarded = std::wstring(c.pszLink) == L"\\update\\update";
        std::wstring message;
        if (bInstall) {
            // A link in the backup folder's place costs nothing, so the update is installed. With
            // the record gone the staged files cannot be checked, so the update is discarded with
            // exit code 2.
            EXPECT_EQ(bDiscarded ? 2u : 0u, RunInstall(s, message));
        } else if (*c.pszRun) {
            RunProgram(s.Updater(), c.pszRun, s.Install());
        } else {
            EXPECT_EQ(L"", WizardStartMessage(s));
        }
        EXPECT_EQ("another program's nested file", ReadFile(victim / L"0\\0")) << "the link was followed";
        EXPECT_EQ("another program's journal", ReadFile(victim / L"journal"));
        // The other two ways of running had no update staged, so there is no version or pending
        // state to compare.
        if (!bInstall) continue;
        EXPECT_EQ(bDiscarded ? oldSet : ExpectedNewSet(oldSet, kUpdate), InstalledFileMap(s));
        // A discarded update has to take the version back to 1.0.0, since staging had already
        // moved it ahead to 1.1.0.
        EXPECT_EQ(bDiscarded ? L"1.0.0" : L"1.1.0", s.Setting(L"version")) << "the version of the installed files";
        EXPECT_EQ(L"", s.Setting(L"update-cache"));
    }
}

TEST(InstallRecovery, NothingIsWrittenThroughALinkInTheStagingFoldersPlace)
{
    struct Case {
        const wchar_t* pszRun;
        DWORD dwExit;
    } cases[] = { { L"/check", 0 }, { L"/download", 2 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.pszRun));
        UpdateScenario s;
        s.Installed(L"\\a.dll", "1.0.0 a");
        s.Offer("1.1.0", {}, { { L"\\a.dll", "1.1.0 a" } });
        TempFolder victim(L"victim");
        WriteFile(victim / L"mine.txt", "another program's file");
        RemoveTree(s.InstallPath(L"\\update"));
        if (!MakeHostLink(victim.Path(), s.InstallPath(L"\\update"))) GTEST_SKIP() << "no symbolic links here";
        EXPECT_EQ(c.dwExit, RunProgram(s.Updater(), c.pszRun, s.Install(), 30000));
        EXPECT_EQ(std::vector<std::wstring>{ L"\\mine.txt" }, ListFiles(victim.Path())) << "nothing new behind the link";
        // The list of files would not show an empty folder, so a work folder made behind the link
        // is looked for by name.
        EXPECT_FALSE(IsFolder(victim / L"update")) << "no folder made behind the link";
        EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
    }
}

TEST(InstallRecovery, ARecordThatCanNeverBeInstalledIsDiscardedWithTheInstalledVersion)
{
    struct DiscardCase {
        const char* pszName;
        std::function<void(const UpdateScenario&)> spoil;
    };
    const std::vector<DiscardCase> cases = {
        { "a record that cannot be read",
          [](const UpdateScenario& s) { WriteFile(s.InstallPath(L"\\update\\update\\manifest"), "not a record\n"); } },
        { "two entries for one path, in different letter case",
          [](const UpdateScenario& s) {
              std::string manifest = ReadFile(s.InstallPath(L"\\update\\update\\manifest"));
              // The entry has the size (10 bytes) and the hash of the true one, so it is valid
              // taken alone. Only its path clashes, because file names here are the same in either
              // letter case.
              manifest += "file\t10\t" + Sha1Hex("1.1.0 data") + "\t\\QUILLORA.DAT\n";
              WriteFile(s.InstallPath(L"\\update\\update\\manifest"), manifest);
          } },
        { "a staged file that is gone",
          [](const UpdateScenario& s) { DeleteFileW(s.InstallPath(L"\\update\\bin\\Shapeloom.dll").c_str()); } },
    };
    for (const DiscardCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        UpdateScenario s;
        StagePending(s, kUpdate);
        const FileMap oldSet = InstalledFileMap(s);
        c.spoil(s);
        std::wstring message;
        EXPECT_EQ(2u, RunInstall(s, message)) << "discarded";
        EXPECT_NE(std::wstring::npos, message.find(L"it cannot be replaced")) << Narrow(message);
        EXPECT_EQ(oldSet, InstalledFileMap(s));
        // Were the version to stay at 1.1.0, the settings would claim files that were never
        // installed, and the wizard would have no update to offer.
        EXPECT_EQ(L"1.0.0", s.Setting(L"version")) << "the version whose files are installed";
        ExpectNothingPendingOrLeft(s);
        EndQuilloraOf(s);
        EXPECT_EQ(L"", WizardStartMessage(s)) << "the wizard offers the update again";
    }
}

TEST(InstallRecovery, AnUndoThatCannotFinishIsNeverDiscarded)
{
    // A killed run replaced the first file; the placed file is now held, and
    // the record says the update could never be installed anyway.
    UpdateScenario s;
    StagePending(s, kUpdate);
    const FileMap oldSet = InstalledFileMap(s);
    LeaveEarlierRun(s, false, JournalPoint::SomeAside);
    // Spoils only the record. The journal is still readable, so the run knows what it has to undo
    // although it cannot install anything.
    WriteFile(s.InstallPath(L"\\update\\update\\manifest"), "not a record\n");
    {
        std::shared_ptr<void> held = HoldOpen(s.InstallPath(L"\\quillora.dat"), 0);
        std::wstring message;
        // Exit code 1 and not 2: undoing comes before discarding. Giving up the update now would
        // delete the only copy of the old quillora.dat.
        EXPECT_EQ(1u, RunInstall(s, message)) << "still pending";
        EXPECT_TRUE(Exists(BackupOf(s, false, 0))) << "the backup that could not go back yet stays";
        EXPECT_TRUE(Exists(s.InstallPath(L"\\update\\update\\journal")));
        EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
    }
    EndQuilloraOf(s);
    std::wstring message;
    // With the file free again, the same run puts the old files back and only then drops the
    // update, which its record rules out.
    EXPECT_EQ(2u, RunInstall(s, message));
    EXPECT_EQ(oldSet, InstalledFileMap(s)) << "put back first, then discarded";
    EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallRecovery, TwoRunsAtOneExitStartOneQuillora)
{
    UpdateScenario s;
    StagePending(s, kUpdate);
    const FileMap oldSet = InstalledFileMap(s);
    Process quillora(s.InstallPath(L"\\quillora.exe"), L"", s.Install());
    // Quillora has to be running before the updaters start, or they would have nothing to wait for
    // and might run one after the other.
    ASSERT_TRUE(WaitForQuilloraStarts(s, 1));
    Process first(s.Updater(), L"/install", s.Install());
    Process second(s.Updater(), L"/install", s.Install());
    // One waits for Quillora, the other for the first.
    ASSERT_TRUE(WaitUntil([&] { return LogHas(s, "waiting for another run of this install folder (Install)"); }, 20000));
    WriteFile(s.InstallPath(L"\\quillora.quit"), "");
    ASSERT_EQ(0u, quillora.Wait(5000));
    // The file told the running Quillora to end. It is deleted before the updaters finish, so that
    // the one they start does not find it.
    DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
    EXPECT_EQ(0u, first.Wait(20000));
    EXPECT_EQ(0u, second.Wait(20000));
    // This wait is expected to run out, so its result is not used. It gives a surplus third start
    // time to show; the count of 2 is the test's own start and one by the updaters.
    WaitForQuilloraStarts(s, 3);
    EXPECT_EQ(2, s.QuilloraStarts()) << "one Quillora after the two runs";
    EXPECT_EQ(ExpectedNewSet(oldSet, kUpdate), InstalledFileMap(s));
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallRecovery, ARunThatHeldTheFolderBeforeNeverMakesTheInstallationGiveUp)
{
    // Another run's clean-up at its start, or an earlier /install that left
    // the update pending: once it lets go, this run installs and starts
    // Quillora.
    struct Case {
        const char* what;
        const wchar_t* pszLock;
    } cases[] = {
        { "another run's clean-up", L"FolderWork" },
        { "an /install that left the update pending", L"Install" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        StagePending(s, kUpdate);
        const FileMap oldSet = InstalledFileMap(s);
        // The test's thread owns the mutex from its creation, under the name the updater works out
        // for this lock and folder. The same thread has to release it below, as a mutex belongs to
        // a thread.
        CHandle hHeld(CreateMutexW(nullptr, TRUE, FolderLockName(c.pszLock, s.Install().c_str())));
        ASSERT_TRUE(hHeld);
        Process updater(s.Updater(), L"/install", s.Install());
        const std::string waiting = std::string("waiting for another run of this install folder (") + Narrow(c.pszLock) + ")";
        // Waits until the log shows the updater held up by this very lock; releasing it earlier
        // could let the run pass without ever having waited.
        EXPECT_TRUE(WaitUntil([&] { return LogHas(s, waiting); }, 20000));
        ReleaseMutex(hHeld);
        EXPECT_EQ(0u, updater.Wait(20000));
        EXPECT_TRUE(WaitForQuilloraStarts(s, 1)) << "Quillora is back";
        EXPECT_EQ(ExpectedNewSet(oldSet, kUpdate), InstalledFileMap(s));
        ExpectNothingPendingOrLeft(s);
        EndQuilloraOf(s);
    }
}

TEST(InstallRecovery, WhatTheWizardStagedIsInstalledOnlyAsItWasChecked)
{
    struct WizardCase {
        const char* pszName;
        bool bSizes;         // the list gives sizes (understated ones)
        bool bAlterStaged;   // ten bytes of a staged file changed, its time kept
    };
    const std::vector<WizardCase> cases = {
        { "sizes that understate the files", true, false },
        { "a list without sizes", false, false },
        { "a staged file altered with its size and time kept", true, true },
    };
    const std::string big(300000, 'b');
    for (const WizardCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        UpdateScenario s;
        s.Installed(L"\\a.dll", "1.0.0 a");
        s.Installed(L"\\plugins\\big.dll", "1.0.0 big");
        // The last number is the size in the list: 3 for a text of 27 bytes, and 1000 for a file
        // of 300000. Neither may cut the file short or make the installation refuse it.
        const std::vector<OfferedFile> offered = { { L"\\a.dll", "1.1.0 a, larger than listed", "", 3 },
                                                   { L"\\plugins\\big.dll", big, "", 1000 } };
        s.Offer("1.1.0", {}, offered);
        // Takes every size element out of the list and serves that one after Offer has published
        // its own, while the offered files stay the same.
        if (!c.bSizes) s.ServeList(std::regex_replace(UpdateListXml("1.1.0", {}, offered), std::regex("<size>[^<]*</size>"), ""));
        const FileMap oldSet = InstalledFileMap(s);
        ASSERT_TRUE(StageThroughWizard(s));
        ASSERT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
        if (c.bAlterStaged) {
            const std::wstring staged = s.InstallPath(L"\\update\\plugins\\big.dll");
            WIN32_FILE_ATTRIBUTE_DATA data = {};
            ASSERT_TRUE(GetFileAttributesExW(staged.c_str(), GetFileExInfoStandard, &data));
            std::string altered = big;
            // Ten bytes replace ten, so the length stays 300000. With the old times put back
            // below, only the content can show the change.
            altered.replace(1000, 10, "0123456789");
            WriteFile(staged, altered);
            HANDLE h = CreateFileW(staged.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, h);
            // Has to follow the writing, which sets a new time of change itself.
            SetFileTime(h, &data.ftCreationTime, &data.ftLastAccessTime, &data.ftLastWriteTime);
            CloseHandle(h);
        }
        std::wstring message;
        EXPECT_EQ(c.bAlterStaged ? 2u : 0u, RunInstall(s, message));
        if (c.bAlterStaged) {
            EXPECT_NE(std::wstring::npos, message.find(L"plugins\\big.dll: it cannot be replaced")) << Narrow(message);
            // The untouched a.dll of the same update must not be installed either: one altered
            // file turns down the whole set.
            EXPECT_EQ(oldSet, InstalledFileMap(s)) << "the altered file was installed";
            EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
        } else {
            EXPECT_EQ(L"", message);
            EXPECT_EQ("1.1.0 a, larger than listed", ReadFile(s.InstallPath(L"\\a.dll")));
            EXPECT_EQ(Contents(big), Contents(ReadFile(s.InstallPath(L"\\plugins\\big.dll"))));
            EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
        }
        ExpectNothingPendingOrLeft(s);
    }
}

TEST(InstallRecovery, AFolderThatRefusesChangesIsNamedAsAccessDenied)
{
    UpdateScenario s;
    StagePending(s, kUpdate);
    const FileMap oldSet = InstalledFileMap(s);
    // The work folder refuses new entries, as a folder the user may not
    // change does.
    if (!SetHostImmutable(s.InstallPath(L"\\update\\update"), true)) GTEST_SKIP() << "no immutable folders here";
    std::wstring message;
    EXPECT_EQ(1u, RunInstall(s, message)) << "still pending";
    // Cleared right after the run and before the checks, so that the folder can be changed again
    // by the next run whatever the checks find.
    SetHostImmutable(s.InstallPath(L"\\update\\update"), false);
    EXPECT_NE(std::wstring::npos, message.find(L"Updater can't replace quillora.dat: access is denied.")) << Narrow(message);
    // Error 5 is the system's code for access denied. The message has to give both the plain words
    // and the call that failed.
    EXPECT_NE(std::wstring::npos, message.find(L"(CreateDirectoryW failed with error 5.)")) << Narrow(message);
    EXPECT_EQ(oldSet, InstalledFileMap(s));
    EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
    EndQuilloraOf(s);
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(ExpectedNewSet(oldSet, kUpdate), InstalledFileMap(s));
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallRecovery, AFinishPageThatCannotRecordThePendingUpdateLeavesTheVersion)
{
    // The settings file keeps the system's code page, which has no letters
    // for this folder's name: "update-cache" cannot hold the staging
    // folder's path.
    UpdateScenario s(L"\x30D5\x30A1\x30A4\x30EB");
    s.Installed(L"\\a.dll", "1.0.0 a");
    s.Offer("1.1.0", {}, { { L"\\a.dll", "1.1.0 a" } });
    // Staging itself succeeds; what fails is recording it, because the path read back from the
    // settings is not the one that was written.
    ASSERT_TRUE(StageThroughWizard(s));
    // The version may move ahead only together with a usable "update-cache". With 1.1.0 here and
    // no pending update, the old files would pass for the new ones.
    EXPECT_EQ(L"1.0.0", s.Setting(L"version")) << "the version of the installed files";
    EXPECT_NE(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
    EXPECT_EQ(L"", WizardStartMessage(s)) << "the wizard offers the update again";
    std::wstring message;
    // Exit code 0 with no message is also what a completed update gives, so the content of a.dll
    // has to show that nothing was installed.
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ("1.0.0 a", ReadFile(s.InstallPath(L"\\a.dll"))) << "nothing pending is installed";
}
