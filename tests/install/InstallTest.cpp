// "Updater /install" as one transaction, in throw-away install folders: what
// each kind of staged update leaves, what a held file or an impossible target
// does, the wait for a Quillora that may only be waited on, and what is never
// installed (a cancelled download, stray files, the list, links).
#include "InstallSupport.h"
#include "FaultScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

using namespace testsupport;
using namespace installtest;

namespace {
const std::vector<StagedFile> kPlainUpdate = {
    { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" },
    { L"\\bin\\Shapeloom.dll", "1.0.0 renderer", "1.1.0 renderer" },
    { L"\\brushes\\sets\\deep\\new.dat", "", "new brushes" },
};

enum class Outcome { Installed, Pending, Discarded };

struct TransactionCase {
    const char* pszName;
    std::vector<StagedFile> files;
    // Prepares the install folder after staging, without changing any
    // file's contents; returns what must stay alive while /install runs (a
    // held handle, say).
    std::function<std::shared_ptr<void>(const UpdateScenario&)> prepare;
    Outcome outcome;
    const wchar_t* pszMessagePart;   // in the message shown; null: no message
    std::function<void(const UpdateScenario&, void*)> check;
    // An old file still in use (the running updater's own program) cannot be
    // removed by the run that replaced it; the next run removes it.
    bool bLeftUntilNextRun = false;
};


// Exactly the old set, with the update still pending (as the finish page
// left it, "version" already the offered one), or exactly the new set with
// nothing pending.
void ExpectAllOldOrAllNew(const UpdateScenario& s, const FileMap& before, const FileMap& after)
{
    const FileMap now = InstalledFileMap(s);
    const bool bNew = now == after, bOld = now == before;
    EXPECT_TRUE(bNew || bOld) << "a mix of old and new files";
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_EQ(bNew ? L"" : s.InstallPath(L"\\update"), s.Setting(L"update-cache")) << "a killed run's update stays pending";
}

std::string ReadThrough(HANDLE h)
{
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buffer[256] = {};
    DWORD dwRead = 0;
    ReadFile(h, buffer, sizeof buffer, &dwRead, nullptr);
    return std::string(buffer, dwRead);
}
}

TEST(InstallTransaction, EachKindOfUpdateEndsAllOldOrAllNew)
{
    // A program that runs, and differs from the one installed.
    std::vector<StagedFile> withUpdater = kPlainUpdate;
    withUpdater.push_back({ L"\\Updater.exe", "", ReadFile(BinFolder() + L"\\Updater.exe") + "next" });
    std::vector<StagedFile> withFolderTarget = kPlainUpdate;
    withFolderTarget.push_back({ L"\\plugins\\layers.dll", "installed plug-in", "new plug-in" });
    withFolderTarget.push_back({ L"\\plugins", "", "a file where a folder is installed" });

    const std::vector<TransactionCase> cases = {
        { "plain update with nested new folders", kPlainUpdate, nullptr, Outcome::Installed, nullptr, nullptr },
        // The staged program replaces the very Updater.exe that runs /install.
        // A name that a later run reuses must never be deleted at a restart.
        { "the running updater replaced", withUpdater, nullptr, Outcome::Installed, nullptr,
          [](const UpdateScenario& s, void*) {
              EXPECT_EQ(std::vector<std::wstring>(), DeletionsAtRestartIn(s.Install()));
          },
          true },
        { "a file held open with read and delete sharing, as a loaded program is", kPlainUpdate,
          [](const UpdateScenario& s) {
              return HoldOpen(s.InstallPath(L"\\bin\\Shapeloom.dll"), FILE_SHARE_READ | FILE_SHARE_DELETE);
          },
          Outcome::Installed, nullptr,
          [](const UpdateScenario&, void* pHeld) {
              EXPECT_EQ("1.0.0 renderer", ReadThrough(pHeld)) << "the holder keeps reading its old content";
          },
          true },
        { "a file held open without sharing", kPlainUpdate,
          [](const UpdateScenario& s) { return HoldOpen(s.InstallPath(L"\\bin\\Shapeloom.dll"), 0); },
          Outcome::Pending, L"bin\\Shapeloom.dll: it is in use by", nullptr },
        { "a staged file whose target is a folder", withFolderTarget, nullptr, Outcome::Discarded, L"plugins: it cannot be replaced", nullptr },
        { "a read-only installed file", kPlainUpdate,
          [](const UpdateScenario& s) {
              SetFileAttributesW(s.InstallPath(L"\\quillora.dat").c_str(), FILE_ATTRIBUTE_READONLY);
              return std::shared_ptr<void>();
          },
          Outcome::Installed, nullptr, nullptr },
    };
    for (const TransactionCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        UpdateScenario s;
        StagePending(s, c.files);
        s.Installed(L"\\readme.txt", "not in the release");
        const FileMap before = InstalledFileMap(s);
        const FileMap staged = StagedFileMap(s);
        std::shared_ptr<void> held = c.prepare ? c.prepare(s) : nullptr;

        std::wstring message;
        // The exit code says it: 0 installed, 1 still pending, 2 discarded.
        EXPECT_EQ(static_cast<DWORD>(c.outcome), RunInstall(s, message));
        if (c.check) c.check(s, held.get());
        held.reset();
        if (c.bLeftUntilNextRun) {
            std::wstring next;
            s.EndQuillora();
            DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
            EXPECT_EQ(0u, RunInstall(s, next));
        }

        if (c.pszMessagePart) {
            EXPECT_NE(std::wstring::npos, message.find(c.pszMessagePart)) << Narrow(message);
        } else {
            EXPECT_EQ(L"", message);
        }
        switch (c.outcome) {
        case Outcome::Installed:
            EXPECT_EQ(ExpectedNewSet(before, c.files), InstalledFileMap(s));
            ExpectNothingPendingOrLeft(s);
            EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
            break;
        case Outcome::Pending:
            EXPECT_EQ(before, InstalledFileMap(s)) << "the install folder is byte for byte as before";
            EXPECT_EQ(staged, StagedFileMap(s)) << "the staged update stays whole";
            EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
            break;
        case Outcome::Discarded:
            EXPECT_EQ(before, InstalledFileMap(s));
            ExpectNothingPendingOrLeft(s);
            EXPECT_EQ(L"1.0.0", s.Setting(L"version")) << "the version whose files are installed";
            EXPECT_EQ(L"", WizardStartMessage(s)) << "the wizard starts again";
            break;
        }
        EXPECT_TRUE(WaitForQuilloraStarts(s, c.bLeftUntilNextRun ? 2 : 1)) << "Quillora is started again";
    }
}

TEST(InstallTransaction, AHeldFileKeepsTheUpdatePendingUntilTheNextRunCompletesIt)
{
    UpdateScenario s;
    StagePending(s, kPlainUpdate);
    const FileMap before = InstalledFileMap(s);
    {
        std::shared_ptr<void> held = HoldOpen(s.InstallPath(L"\\quillora.dat"), 0);
        std::wstring message;
        EXPECT_EQ(1u, RunInstall(s, message)) << "still pending";
        EXPECT_NE(std::wstring::npos, message.find(L"quillora.dat")) << Narrow(message);
    }
    EXPECT_EQ(before, InstalledFileMap(s));
    ASSERT_TRUE(WaitForQuilloraStarts(s, 1));
    s.EndQuillora();
    DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());

    EXPECT_EQ(L"Last update not complete!\n\nPlease restart Quillora to complete the update process.",
              WizardStartMessage(s));

    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(L"", message);
    EXPECT_EQ(ExpectedNewSet(before, kPlainUpdate), InstalledFileMap(s));
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallTransaction, KilledAtRandomPointsTheNextRunLeavesAllOldOrAllNew)
{
    std::vector<StagedFile> files;
    const size_t kBig = 8u << 20;
    files.push_back({ L"\\quillora.dat", std::string(kBig, 'o'), std::string(kBig, 'n') });
    for (int i = 0; i < 300; ++i) {
        std::wstring path = L"\\brushes\\set" + std::to_wstring(i / 50) + L"\\brush" + std::to_wstring(i) + L".qlb";
        files.push_back({ path, i % 2 ? "old brush " + std::to_string(i) : "", "new brush " + std::to_string(i) });
    }
    files.push_back({ L"\\bin\\Shapeloom.dll", std::string(kBig, 'O'), std::string(kBig, 'N') });

    // How long one whole run takes here, so that the kills land inside it.
    DWORD dwRun = 0;
    {
        UpdateScenario s;
        StagePending(s, files);
        const DWORD dwStart = GetTickCount();
        std::wstring message;
        EXPECT_EQ(0u, RunInstall(s, message));
        dwRun = GetTickCount() - dwStart;
        ExpectNothingPendingOrLeft(s);
    }
    std::printf("one /install: about %lu ms\n", dwRun);
    const unsigned nSeed = TestSeed();
    std::mt19937 random(nSeed);
    const int kTrials = 8;
    for (int nTrial = 0; nTrial < kTrials; ++nTrial) {
        SCOPED_TRACE("trial " + std::to_string(nTrial) + ", seed " + std::to_string(nSeed));
        UpdateScenario s;
        StagePending(s, files);
        const FileMap before = InstalledFileMap(s);
        const FileMap after = ExpectedNewSet(before, files);
        // Every other trial, another program holds an installed file in the
        // middle of the plan (the run fails there and undoes), and a backup
        // that an earlier version left where the first file's backup went.
        const bool bHeld = nTrial % 2 == 1;
        std::shared_ptr<void> heldFile, heldStale;
        if (bHeld) {
            WriteFile(s.InstallPath(L"\\update\\update\\backup\\0\\0"), "stale backup of an earlier run");
            heldStale = HoldOpen(s.InstallPath(L"\\update\\update\\backup\\0\\0"), 0);
            heldFile = HoldOpen(s.InstallPath(L"\\brushes\\set3\\brush151.qlb"), 0);
        }
        {
            Process install(s.Updater(), L"/install", s.Install());
            Sleep(std::uniform_int_distribution<DWORD>(0, dwRun + 200)(random));
            TerminateProcess(install.Handle(), 9);
            install.Wait(5000);
        }
        // A run killed after it started Quillora leaves it running (its start
        // shows within a moment); the next run would wait for it.
        for (int i = 0; i < 30 && s.QuilloraStarts() < 1; ++i) Sleep(50);
        EndQuilloraOf(s);
        std::wstring message;
        EXPECT_EQ(bHeld ? 1u : 0u, RunInstall(s, message)) << "pending while a file is held";
        heldFile.reset();
        heldStale.reset();
        ExpectAllOldOrAllNew(s, before, after);
        EndQuilloraOf(s);
        // Released, the update goes in whole.
        if (bHeld) ExpectTheNextRunsCompleteIt(s, after);
    }
}

TEST(InstallTransaction, WaitsForAQuilloraWhoseMutexMayOnlyBeWaitedOn)
{
    UpdateScenario s;
    StagePending(s, kPlainUpdate);
    const FileMap before = InstalledFileMap(s);
    Process quillora(s.InstallPath(L"\\quillora.exe"), L"/mutex-security D:(A;;0x00100000;;;WD)", s.Install());
    ASSERT_TRUE(WaitForQuilloraStarts(s, 1));

    Process updater(s.Updater(), L"/install", s.Install());
    EXPECT_EQ(STILL_ACTIVE, updater.Wait(2000)) << "the wait ended while Quillora ran";
    EXPECT_EQ(before, InstalledFileMap(s)) << "installed while Quillora still ran";

    WriteFile(s.InstallPath(L"\\quillora.quit"), "");
    ASSERT_EQ(0u, quillora.Wait(5000));
    DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
    // The wait ends once the mutex is gone, however busy the machine.
    EXPECT_EQ(0u, updater.Wait(10000));
    EXPECT_EQ(ExpectedNewSet(before, kPlainUpdate), InstalledFileMap(s));
    // Started again without waiting for it: only once it runs can it be ended.
    EXPECT_TRUE(WaitForQuilloraStarts(s, 2));
}

// The staged files are read and flushed while Quillora still runs; one
// that changes during the wait is read again after it, and refused.
TEST(InstallTransaction, AStagedFileChangedDuringTheWaitIsNotInstalled)
{
    UpdateScenario s;
    StagePending(s, kPlainUpdate);
    const FileMap before = InstalledFileMap(s);
    Process quillora(s.InstallPath(L"\\quillora.exe"), L"", s.Install());
    ASSERT_TRUE(WaitForQuilloraStarts(s, 1));

    Process updater(s.Updater(), L"/install /quiet", s.Install());
    const std::wstring log = s.InstallPath(L"\\config\\updater.log");
    bool bChecked = false;
    for (int i = 0; i < 200 && !bChecked; ++i) {
        bChecked = ReadFile(log).find("3 of 3 recorded files read and flushed") != std::string::npos;
        if (!bChecked) Sleep(50);
    }
    ASSERT_TRUE(bChecked) << ReadFile(log);
    // The same length, other bytes: only its contents tell.
    WriteFile(s.InstallPath(L"\\update\\quillora.dat"), "1.1.0 DATA");

    WriteFile(s.InstallPath(L"\\quillora.quit"), "");
    ASSERT_EQ(0u, quillora.Wait(5000));
    DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
    EXPECT_EQ(2u, updater.Wait(10000)) << "discarded: the file can never pass";
    EXPECT_EQ(before, InstalledFileMap(s)) << "all old";
    EXPECT_TRUE(WaitForQuilloraStarts(s, 2));
}

TEST(InstallTransaction, OnlyTheRecordedFilesOfAPendingUpdateAreInstalled)
{
    UpdateScenario s;
    StagePending(s, kPlainUpdate);
    WriteFile(s.InstallPath(L"\\update\\stray.dll"), "dropped in later");
    WriteFile(s.InstallPath(L"\\update\\updatelist.xml"), "<updatelist/>");
    const FileMap before = InstalledFileMap(s);
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(ExpectedNewSet(before, kPlainUpdate), InstalledFileMap(s)) << "neither the stray file nor the list";
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallTransaction, AnUpdateStagedWithoutARecordIsInstalledWholeButTheListAndItsSignature)
{
    // As an earlier version of the updater staged it.
    UpdateScenario s;
    StagePending(s, kPlainUpdate);
    RemoveTree(s.InstallPath(L"\\update\\update"));
    WriteFile(s.InstallPath(L"\\update\\updatelist.xml"), "<updatelist/>");
    WriteFile(s.InstallPath(L"\\update\\updatelist.xml.sig"), "signature");
    const FileMap before = InstalledFileMap(s);
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(L"", message);
    EXPECT_EQ(ExpectedNewSet(before, kPlainUpdate), InstalledFileMap(s));
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallTransaction, WithNothingPendingNothingIsInstalled)
{
    // What a cancelled download leaves: the list and files in the staging
    // folder, "update-cache" empty.
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    WriteFile(s.InstallPath(L"\\update\\quillora.dat"), "");
    WriteFile(s.InstallPath(L"\\update\\updatelist.xml"), "<updatelist/>");
    const FileMap before = InstalledFileMap(s);
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(before, InstalledFileMap(s));
    EXPECT_TRUE(WaitForQuilloraStarts(s, 1));
}

TEST(InstallTransaction, ACancelledDownloadLeavesNothingToInstall)
{
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    const std::string big(4u << 20, 'n');
    s.Offer("1.1.0", { "Faster" }, { { L"\\quillora.dat", "1.1.0 data" }, { L"\\big.dat", big } });
    s.Server().WriteRules(R"({"big.dat": {"trickle_bytes_per_s": 200000}})");
    const FileMap before = InstalledFileMap(s);
    {
        faults::WizardRun wizard(s.Updater(), s.Install(), faults::kPageDownload);
        ASSERT_TRUE(wizard.hSheet);
        WaitUntil([&] { return HasRequested(s, "/big.dat"); }, 10000);
        Sleep(300);
        PostMessageW(wizard.hSheet, WM_COMMAND, IDCANCEL, 0);
        MessageDialog ask = WaitForMessageDialog(wizard.process.Id(), L"Confirmation");
        ASSERT_TRUE(ask.hWnd);
        PressButton(ask.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.process.Wait(10000));
    }
    for (const std::wstring& f : ListFiles(s.InstallPath(L"\\update"))) {
        EXPECT_NE(L"\\big.dat", f) << "a file that never arrived whole is staged under its own name";
    }
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(before, InstalledFileMap(s));
}

TEST(InstallTransaction, AListWhoseFileWouldTakeAFoldersPlaceFailsItsDownload)
{
    // Staged, such a file could only be discarded by /install, and the
    // wizard would offer it again and again.
    UpdateScenario s;
    s.Installed(L"\\plugins\\layers.dll", "installed plug-in");
    s.Offer("1.1.0", {}, { { L"\\quillora.dat", "1.1.0 data" }, { L"\\plugins", "a file" } });
    faults::WizardRun wizard(s.Updater(), s.Install(), faults::kPageDownload);
    ASSERT_TRUE(wizard.hSheet);
    faults::ExpectErrorAndClose(wizard, L"Can't download file!");
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
    EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
    EXPECT_FALSE(HasRequested(s, "/plugins")) << "fetched although it could never be staged";
}

TEST(InstallTransaction, AStagingFolderThatIsALinkIsNeverEntered)
{
    UpdateScenario s;
    TempFolder outside(L"outside");
    WriteFile(outside / L"quillora.dat", "outside data");
    WriteFile(outside / L"secret.txt", "outside secret");

    // The staging folder itself is a link to a folder outside.
    StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "outside data" } });
    RemoveTree(s.InstallPath(L"\\update"));
    if (!MakeHostLink(outside.Path(), s.InstallPath(L"\\update"))) GTEST_SKIP() << "no symbolic links here";
    const FileMap before = InstalledFileMap(s);
    std::wstring message;
    EXPECT_EQ(2u, RunInstall(s, message)) << "discarded";
    EXPECT_EQ(before, InstalledFileMap(s));
    EXPECT_EQ("outside data", ReadFile(outside / L"quillora.dat"));
    EXPECT_EQ("outside secret", ReadFile(outside / L"secret.txt"));
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
}

TEST(InstallTransaction, AStagedFileThatIsALinkIsNeverFollowed)
{
    UpdateScenario s;
    TempFolder outside(L"outside");
    WriteFile(outside / L"secret.txt", "outside secret");
    std::wstring message;
    StagePending(s, { { L"\\notes.txt", "", "outside secret" } });
    DeleteFileW(s.InstallPath(L"\\update\\notes.txt").c_str());
    // Wine shows a host link to a file as a plain file; only a system that
    // shows it as a link lets the updater tell.
    if (!MakeHostLink(outside / L"secret.txt", s.InstallPath(L"\\update\\notes.txt")))
        GTEST_SKIP() << "links to files do not show as links here";
    EXPECT_EQ(2u, RunInstall(s, message)) << "a staged link is never installed: discarded";
    EXPECT_FALSE(Exists(s.InstallPath(L"\\notes.txt")));
    EXPECT_EQ("outside secret", ReadFile(outside / L"secret.txt"));
}

TEST(InstallTransaction, AFileWithA250CharacterNameInstalls)
{
    UpdateScenario s;
    const std::wstring path = L"\\plugins\\" + std::wstring(246, L'n') + L".dll";
    StagePending(s, { { path, "old", "new" } });
    const FileMap before = InstalledFileMap(s);
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(L"", message);
    EXPECT_EQ(ExpectedNewSet(before, { { path, "old", "new" } }), InstalledFileMap(s));
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallTransaction, TheLogNamesTheFilesReplacedAndPutBack)
{
    // Held last in the plan, so that the files before it have been replaced.
    std::vector<StagedFile> files = kPlainUpdate;
    files.push_back({ L"\\zzz.dat", "old z", "new z" });
    UpdateScenario s;
    StagePending(s, files);
    {
        std::shared_ptr<void> held = HoldOpen(s.InstallPath(L"\\zzz.dat"), 0);
        std::wstring message;
        EXPECT_EQ(1u, RunInstall(s, message));
    }
    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    EXPECT_NE(std::string::npos, log.find("start: /install, version 1.1.0")) << log;
    for (const char* pszPath : { "\\quillora.dat", "\\bin\\Shapeloom.dll" }) {
        EXPECT_NE(std::string::npos, log.find(std::string("install: replaced ") + pszPath + "\r\n")) << log;
        EXPECT_NE(std::string::npos, log.find(std::string("install: put back ") + pszPath + "\r\n")) << log;
    }
    EXPECT_NE(std::string::npos, log.find("install: still pending, \\zzz.dat: MoveFileExW failed with error ")) << log;
    EXPECT_NE(std::string::npos, log.find("end: /install answers 1")) << log;
    EXPECT_EQ(std::string::npos, log.find("new z")) << "never the contents of a file";
}

namespace {
// The times ("at=" microseconds) of the stand-in's lines "WHAT pid=N at=T", in order.
std::vector<std::pair<std::string, unsigned long long>> QuilloraTimeline(const UpdateScenario& s)
{
    std::vector<std::pair<std::string, unsigned long long>> events;
    std::istringstream text(ReadFile(s.InstallPath(L"\\quillora-starts.log")));
    for (std::string line; std::getline(text, line);) {
        const size_t nAt = line.find(" at=");
        if (nAt != std::string::npos) events.emplace_back(line.substr(0, line.find(' ')), std::stoull(line.substr(nAt + 4)));
    }
    return events;
}
}

TEST(InstallTransaction, QuilloraIsBackBeforeTheBackupsAndTheStagingFolderGo)
{
    std::vector<StagedFile> files = kPlainUpdate;
    for (int i = 0; i < 100; ++i) files.push_back({ L"\\parts\\f" + std::to_wstring(i) + L".dll", "old", "new" });
    UpdateScenario s;
    StagePending(s, files);
    const FileMap before = InstalledFileMap(s);
    Process quillora(s.InstallPath(L"\\quillora.exe"), L"", s.Install());
    ASSERT_TRUE(WaitForQuilloraStarts(s, 1));
    Process updater(s.Updater(), L"/install", s.Install());
    WriteFile(s.InstallPath(L"\\quillora.quit"), "");
    ASSERT_EQ(0u, quillora.Wait(5000));
    DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
    EXPECT_EQ(0u, updater.Wait(10000));
    ASSERT_TRUE(WaitForQuilloraStarts(s, 2));

    // The old Quillora's mutex was gone before the new one started.
    const auto timeline = QuilloraTimeline(s);
    ASSERT_EQ(3u, timeline.size());
    EXPECT_EQ("exited", timeline[1].first);
    EXPECT_LT(timeline[1].second, timeline[2].second);
    // /install started it before it removed the backups and the staging folder.
    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    const size_t nGone = log.find("install: Quillora has exited");
    const size_t nStarted = log.find("install: started quillora.exe");
    const size_t nCleaned = log.find("install: removed the backups and the staging folder");
    ASSERT_NE(std::string::npos, nCleaned) << log;
    EXPECT_LT(nGone, nStarted) << log;
    EXPECT_LT(nStarted, nCleaned) << log;
    // It found the new files in place and the installation committed (or
    // already cleaned up after).
    const std::string starts = ReadFile(s.InstallPath(L"\\quillora-starts.log"));
    const size_t nSecond = starts.rfind("started ");
    ASSERT_NE(std::string::npos, nSecond);
    const std::string found = starts.substr(starts.find(" data=", nSecond));
    EXPECT_TRUE(found.rfind(" data=1.1.0_data journal=committed", 0) == 0 || found.rfind(" data=1.1.0_data journal=none", 0) == 0)
        << starts << log;
    EXPECT_EQ(ExpectedNewSet(before, files), InstalledFileMap(s));
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallTransaction, QuietlyNothingIsShownAndTheExitCodeSaysWhatHappened)
{
    struct Case {
        const char* what;
        std::function<std::shared_ptr<void>(const UpdateScenario&)> prepare;
        DWORD dwExit;
        const char* pszLogged;   // the message that went to the log instead
    } cases[] = {
        { "installed", [](const UpdateScenario&) { return std::shared_ptr<void>(); }, 0, nullptr },
        { "a file in use: still pending",
          [](const UpdateScenario& s) { return HoldOpen(s.InstallPath(L"\\quillora.dat"), 0); }, 1,
          "install: message: Updater can't replace quillora.dat" },
        { "a record that can never be installed: discarded",
          [](const UpdateScenario& s) {
              WriteFile(s.InstallPath(L"\\update\\update\\manifest"), "not a record\n");
              return std::shared_ptr<void>();
          },
          2, "install: message: Updater can't replace" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        StagePending(s, kPlainUpdate);
        std::shared_ptr<void> held = c.prepare(s);
        // A window would block the run until someone answered it.
        EXPECT_EQ(c.dwExit, RunProgram(s.Updater(), L"/install /quiet", s.Install(), 20000));
        held.reset();
        const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
        if (c.pszLogged) EXPECT_NE(std::string::npos, log.find(c.pszLogged)) << log;
        else EXPECT_EQ(std::string::npos, log.find("install: message:")) << log;
        EXPECT_NE(std::string::npos, log.find("end: /install answers " + std::to_string(c.dwExit))) << log;
        EXPECT_TRUE(WaitForQuilloraStarts(s, 1)) << "Quillora is back whatever happened";
        EndQuilloraOf(s);
    }
}
