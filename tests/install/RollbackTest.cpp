// "Updater /rollback" after an installation kept its rollback set: the whole
// road back, files changed since the update, /force, a held file, the
// settings and policy that keep nothing, a second update, runs killed at
// random points, and the way back offered on the welcome page.
#include "InstallSupport.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <functional>
#include <random>

using namespace testsupport;
using namespace installtest;

namespace {
// Replaced, nested and added, and below a plug-in that left the release.
const std::vector<StagedFile> kUpdate = {
    { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" },
    { L"\\bin\\Shapeloom.dll", "1.0.0 renderer", "1.1.0 renderer" },
    { L"\\brushes\\deep\\new.dat", "", "new brushes" },
};
// Installed by StageWithRemoval but absent from kUpdate, so the staged file list says nothing of
// its removal; that stands in the manifest alone. The leading backslash is the form InstallPath
// and the file maps take, while messages name the same file as plugins\old.dll.
const wchar_t kLeftTheRelease[] = L"\\plugins\\old.dll";
const char kLeftTheReleaseBytes[] = "old plug-in";

// The update staged as the finish page records it, with the plug-in that
// left the release among its removals.
void StageWithRemoval(const UpdateScenario& s, const std::vector<StagedFile>& files = kUpdate,
                      const char* pszFrom = "1.0.0", const wchar_t* pszTo = L"1.1.0")
{
    s.Installed(kLeftTheRelease, kLeftTheReleaseBytes);
    StagePending(s, files, pszFrom, pszTo);
    // StagePending has to run before this, since the removal is appended to the manifest it
    // leaves. The added line has three tab-separated fields, "remove", the hash and the path; the
    // hash is taken from the same bytes that were installed above, so record and disk agree.
    const std::wstring manifest = s.InstallPath(L"\\update\\update\\manifest");
    WriteFile(manifest, ReadFile(manifest) + "remove\t" + Sha1Hex(kLeftTheReleaseBytes) + "\t" + Narrow(kLeftTheRelease) + "\n");
}

// Arguments are glued straight onto "/rollback", so they need their own leading space: L" /quiet"
// runs "/rollback /quiet". The tests expect exit code 0 when the earlier version is back, 1 when
// there is no set to go back with, and 2 when the rollback is refused or cannot be done. Callers
// reuse one message string and count on a silent run to leave it empty.
DWORD RunRollback(const UpdateScenario& s, const wchar_t* pszArguments, std::wstring& message)
{
    return RunAnsweringMessages(s.Updater(), std::wstring(L"/rollback") + pszArguments, s.Install(), L"Updater", message);
}

std::string Log(const UpdateScenario& s)
{
    return ReadFile(s.InstallPath(L"\\config\\updater.log"));
}

// The record file stands for the whole set here, which is weaker than the test in
// ExpectEarlierSide, where the rollback folder itself must be gone.
bool HasRollbackSet(const UpdateScenario& s)
{
    return Exists(s.InstallPath(L"\\update\\update\\rollback\\record"));
}

// Installs the staged update and ends the Quillora it starts.
void Install(const UpdateScenario& s)
{
    std::wstring message;
    // A fatal assertion in a helper returns from the helper only. After a failed installation the
    // calling test still goes on, so its later failures may just follow from this one.
    ASSERT_EQ(0u, RunInstall(s, message)) << Narrow(message);
    // A Quillora left running would make the next /install or /rollback wait for its exit.
    EndQuilloraOf(s);
}

// The earlier side: every file and fingerprint as before the update, its
// version, the version left skipped, and no set to go back with.
void ExpectEarlierSide(const UpdateScenario& s, const FileMap& oldSet, const wchar_t* pszFrom = L"1.0.0",
                       const wchar_t* pszTo = L"1.1.0")
{
    // The two versions are those of the update being undone, and the defaults fit the first one.
    // After a rollback from 1.2.0 to 1.1.0 the caller passes these, and 1.2.0 is then the version
    // expected as skipped.
    EXPECT_EQ(oldSet, InstalledFileMap(s));
    EXPECT_EQ(pszFrom, s.Setting(L"version"));
    EXPECT_EQ(pszTo, s.Setting(L"skipped-version"));
    EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\update\\rollback"))) << "the rollback set is left";
    ExpectNothingPendingOrLeft(s);
}

// Fits the first update only, as 1.1.0 is fixed here. The set lies below the staging folder, so
// that folder outlives the installation although update-cache is empty and nothing is pending.
void ExpectUpdatedSide(const UpdateScenario& s, const FileMap& newSet)
{
    EXPECT_EQ(newSet, InstalledFileMap(s));
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_TRUE(HasRollbackSet(s));
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
}

// Takes the map by value, so the caller's copy stays whole, and a path that is not in it changes
// nothing. It is needed because ExpectedNewSet is given just the staged files and cannot know of
// the removal in the manifest.
FileMap Without(FileMap files, const std::wstring& path)
{
    files.erase(path);
    return files;
}
}

TEST(Rollback, TheWholeRoadPutsEveryFileAndTheVersionBack)
{
    UpdateScenario s;
    StageWithRemoval(s);
    const FileMap oldSet = InstalledFileMap(s);
    const FileMap newSet = Without(ExpectedNewSet(oldSet, kUpdate), kLeftTheRelease);
    Install(s);
    ExpectUpdatedSide(s, newSet);
    EXPECT_NE(std::string::npos, Log(s).find("install: kept what the update replaced and removed for /rollback: ")) << Log(s);

    std::wstring message;
    EXPECT_EQ(0u, RunRollback(s, L" /quiet", message));
    EXPECT_EQ(L"", message) << "/quiet shows nothing";
    ExpectEarlierSide(s, oldSet);
    EXPECT_FALSE(IsFolder(s.InstallPath(L"\\brushes"))) << "the folders the update made go with its files";

    // Once back, there is nothing more to go back to, and it is said so.
    EXPECT_EQ(1u, RunRollback(s, L" /quiet", message));
    // The same answer as the quiet run before, repeated without /quiet because the wording can be
    // read from a shown message box.
    EXPECT_EQ(1u, RunRollback(s, L"", message));
    EXPECT_EQ(L"There is no earlier version of Quillora to return to.", message);
    EXPECT_EQ(oldSet, InstalledFileMap(s));

    // The version left is not offered again; a higher one is.
    s.Offer("1.1.0", {}, { { L"\\quillora.dat", "1.1.0 data" } });
    // 1.1.0 is higher than the installed 1.0.0, so without the skipped-version that the rollback
    // wrote, this check would answer 1, as it does for 1.2.0 below.
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/check", s.Install()));
    EXPECT_NE(std::string::npos, Log(s).find("is skipped (skipped-version 1.1.0)")) << Log(s);
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/download", s.Install())) << "nothing to download";
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
    s.Offer("1.2.0", {}, { { L"\\quillora.dat", "1.2.0 data" } });
    EXPECT_EQ(1u, RunProgram(s.Updater(), L"/check", s.Install()));
}

TEST(Rollback, AFileChangedSinceTheUpdateIsNamedAndKeptEvenWithForce)
{
    struct ChangeCase {
        const char* pszName;
        // Written as the message shows it, without the leading backslash; the backslash is put
        // back further down to form the key for the file map.
        const wchar_t* pszPath;                       // named in the refusal
        std::function<void(const UpdateScenario&)> change;
        const char* pszKept;                          // what /force leaves there; null: the earlier side
    };
    // In the first three cases somebody's own bytes are on disk, and /force goes back around them:
    // Shapeloom.dll stays "my own renderer" while the other files return to 1.0.0. A deleted file
    // leaves nothing to keep, so quillora.dat comes back as "1.0.0 data".
    const std::vector<ChangeCase> cases = {
        { "a replaced file changed", L"bin\\Shapeloom.dll",
          [](const UpdateScenario& s) { WriteFile(s.InstallPath(L"\\bin\\Shapeloom.dll"), "my own renderer"); }, "my own renderer" },
        { "an added file changed", L"brushes\\deep\\new.dat",
          [](const UpdateScenario& s) { WriteFile(s.InstallPath(L"\\brushes\\deep\\new.dat"), "my brushes"); }, "my brushes" },
        { "a file made where the update removed one", L"plugins\\old.dll",
          [](const UpdateScenario& s) { WriteFile(s.InstallPath(kLeftTheRelease), "my plug-in"); }, "my plug-in" },
        { "a replaced file deleted", L"quillora.dat",
          [](const UpdateScenario& s) { DeleteFileW(s.InstallPath(L"\\quillora.dat").c_str()); }, nullptr },
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        UpdateScenario s;
        StageWithRemoval(s);
        const FileMap oldSet = InstalledFileMap(s);
        Install(s);
        c.change(s);
        // Taken after the change, because a refused rollback is measured against the changed
        // folder, not against what the update installed.
        const FileMap changedSet = InstalledFileMap(s);

        std::wstring message;
        EXPECT_EQ(2u, RunRollback(s, L"", message)) << "refused";
        EXPECT_NE(std::wstring::npos, message.find(std::wstring(L"Updater can't return to version 1.0.0: ") + c.pszPath +
                                                   L" has been changed since the last update."))
            << Narrow(message);
        EXPECT_NE(std::wstring::npos, message.find(L"Updater /rollback /force")) << Narrow(message);
        EXPECT_EQ(changedSet, InstalledFileMap(s)) << "nothing changed";
        EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
        EXPECT_TRUE(HasRollbackSet(s));
        // The refusal above must have left the set usable: this run has to find the same change
        // again, and the forced run after it still has to succeed with that set.
        EXPECT_EQ(2u, RunRollback(s, L" /quiet", message));
        EXPECT_EQ(L"", message);
        EXPECT_NE(std::string::npos, Log(s).find(std::string("rollback: message: Updater can't return to version 1.0.0: ") +
                                                 Narrow(c.pszPath)))
            << "/quiet logs what it would have shown";

        EXPECT_EQ(0u, RunRollback(s, L" /force /quiet", message));
        FileMap expected = oldSet;
        const std::wstring path = std::wstring(L"\\") + c.pszPath;
        // Overwrites the earlier entry for a file that existed before the update, and adds one for
        // brushes\deep\new.dat, which the earlier set does not have.
        if (c.pszKept) expected[path] = c.pszKept;
        ExpectEarlierSide(s, expected);
    }
}

TEST(Rollback, AFileThatCannotBePutBackNowChangesNothingUntilItCan)
{
    UpdateScenario s;
    StageWithRemoval(s);
    const FileMap oldSet = InstalledFileMap(s);
    Install(s);
    const FileMap newSet = InstalledFileMap(s);
    {
        // Share mode 0 keeps other programs from opening the file at all. The inner block closes
        // the handle before the second run, which then succeeds with nothing else altered.
        std::shared_ptr<void> held = HoldOpen(s.InstallPath(L"\\bin\\Shapeloom.dll"), 0);
        std::wstring message;
        EXPECT_EQ(2u, RunRollback(s, L"", message));
        EXPECT_NE(std::wstring::npos, message.find(L"Updater can't return to version 1.0.0: bin\\Shapeloom.dll cannot be put back now."))
            << Narrow(message);
        EXPECT_NE(std::wstring::npos, message.find(L"failed with error")) << Narrow(message);
    }
    // The set has to survive the failed attempt, or the retry below would answer 1 instead of 0.
    ExpectUpdatedSide(s, newSet);
    std::wstring message;
    EXPECT_EQ(0u, RunRollback(s, L"", message));
    EXPECT_EQ(L"Quillora has been returned to version 1.0.0.", message);
    ExpectEarlierSide(s, oldSet);
}

// Alters a backup inside the set, not an installed file. The rollback has to notice this before it
// puts anything back: it answers 2, the updated files stay complete, and the damaged set is left
// where it is. Backups are numbered from 0 in the order of kUpdate, so quillora.dat is 0 and
// Shapeloom.dll is 1.
TEST(Rollback, ADamagedSetIsNeverPutBack)
{
    UpdateScenario s;
    StageWithRemoval(s);
    Install(s);
    const FileMap newSet = InstalledFileMap(s);
    // The earlier renderer, step 1's backup, altered in the set.
    WriteFile(s.InstallPath(L"\\update\\update\\rollback\\0\\1"), "planted renderer");
    std::wstring message;
    EXPECT_EQ(2u, RunRollback(s, L" /quiet", message));
    EXPECT_NE(std::string::npos, Log(s).find("the rollback set is damaged at \\bin\\Shapeloom.dll")) << Log(s);
    ExpectUpdatedSide(s, newSet);
    EXPECT_NE("planted renderer", ReadFile(s.InstallPath(L"\\bin\\Shapeloom.dll")));
}

TEST(Rollback, KeepRollbackZeroKeepsNothingAndDropsTheEarlierSet)
{
    UpdateScenario s;
    StageWithRemoval(s);
    Install(s);
    // Without a set from the first update, its absence at the end would prove nothing.
    ASSERT_TRUE(HasRollbackSet(s));
    const std::vector<StagedFile> next = { { L"\\quillora.dat", "1.1.0 data", "1.2.0 data" } };
    StagePending(s, next, "1.1.0", L"1.2.0");
    // Has to come between the two installations: written earlier, the first one would keep no set
    // either, and there would be none to drop.
    WriteIni(s.Install(), L"KeepRollback", L"0");
    Install(s);
    EXPECT_NE(std::string::npos, Log(s).find("install: KeepRollback 0: nothing is kept for /rollback")) << Log(s);
    EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\update\\rollback"))) << "the set of the update before is gone";
    ExpectNothingPendingOrLeft(s);
    std::wstring message;
    // Had the first update's set stayed, this run could have found 1.0.0 files to put over 1.2.0.
    // It answers 1 and leaves file and version alone.
    EXPECT_EQ(1u, RunRollback(s, L" /quiet", message));
    EXPECT_EQ("1.2.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(L"1.2.0", s.Setting(L"version"));
}

TEST(Rollback, ASecondUpdateReplacesTheSet)
{
    UpdateScenario s;
    StageWithRemoval(s);
    Install(s);
    // The reference for the way back. The plug-in is already gone at this point, so it must stay
    // gone after the second update is undone.
    const FileMap afterFirst = InstalledFileMap(s);
    const std::vector<StagedFile> next = { { L"\\quillora.dat", "1.1.0 data", "1.2.0 data" },
                                           { L"\\docs\\notes.txt", "", "1.2.0 notes" } };
    StagePending(s, next, "1.1.0", L"1.2.0");
    Install(s);
    EXPECT_EQ(ExpectedNewSet(afterFirst, next), InstalledFileMap(s));
    std::wstring message;
    EXPECT_EQ(0u, RunRollback(s, L" /quiet", message));
    // Back to the first update's files, not to the release before it.
    ExpectEarlierSide(s, afterFirst, L"1.1.0", L"1.2.0");
    // One step back is all there is: the second installation replaced the set that led to 1.0.0,
    // and the rollback used up its own.
    EXPECT_EQ(1u, RunRollback(s, L" /quiet", message));
}

TEST(Rollback, KilledAtRandomPointsTheNextRunLeavesOneSideOrTheOther)
{
    // Two files of 4 MB, first and last, make the copying and hashing of large contents long
    // enough to be hit, with 150 small files between them. Of those, the odd numbers replace an
    // old file and the even ones are new, so a kill can fall among both kinds of step.
    std::vector<StagedFile> files;
    const size_t kBig = 4u << 20;
    files.push_back({ L"\\quillora.dat", std::string(kBig, 'o'), std::string(kBig, 'n') });
    for (int i = 0; i < 150; ++i) {
        std::wstring path = L"\\brushes\\set" + std::to_wstring(i / 50) + L"\\brush" + std::to_wstring(i) + L".qlb";
        files.push_back({ path, i % 2 ? "old brush " + std::to_string(i) : "", "new brush " + std::to_string(i) });
    }
    files.push_back({ L"\\bin\\Shapeloom.dll", std::string(kBig, 'O'), std::string(kBig, 'N') });

    // How long each run takes here, so that the kills land inside it.
    DWORD dwInstall = 0, dwRollback = 0;
    {
        UpdateScenario s;
        StageWithRemoval(s, files);
        DWORD dwStart = GetTickCount();
        Install(s);
        // Also counts the time Install takes to end Quillora, so it is somewhat longer than the
        // /install process itself runs.
        dwInstall = GetTickCount() - dwStart;
        dwStart = GetTickCount();
        EXPECT_EQ(0u, RunProgram(s.Updater(), L"/rollback /quiet", s.Install()));
        dwRollback = GetTickCount() - dwStart;
    }
    std::printf("one /install: about %lu ms, one /rollback: about %lu ms\n", dwInstall, dwRollback);
    const unsigned nSeed = TestSeed();
    std::mt19937 random(nSeed);
    const int kTrials = 16;
    for (int nTrial = 0; nTrial < kTrials; ++nTrial) {
        // Half the trials kill the installation that keeps the set, half the
        // rollback; each kind is recovered by either run in turn.
        const bool bKillRollback = nTrial % 2 == 0;
        // Together with the line above this gives four pairings in turn: trial 0 kills and
        // recovers with /rollback, 1 kills /install and recovers with /rollback, 2 kills /rollback
        // and recovers with /install, 3 uses /install for both. Sixteen trials run each pairing
        // four times.
        const bool bRecoverByRollback = nTrial / 2 % 2 == 0;
        SCOPED_TRACE("trial " + std::to_string(nTrial) + ", seed " + std::to_string(nSeed) +
                     (bKillRollback ? ", /rollback killed" : ", /install killed") +
                     (bRecoverByRollback ? ", recovered by /rollback" : ", recovered by /install"));
        UpdateScenario s;
        StageWithRemoval(s, files);
        const FileMap oldSet = InstalledFileMap(s);
        const FileMap newSet = Without(ExpectedNewSet(oldSet, files), kLeftTheRelease);
        // A rollback needs an installed update to undo; in the other trials the installation
        // itself is what gets killed.
        if (bKillRollback) Install(s);
        {
            Process run(s.Updater(), bKillRollback ? L"/rollback /quiet" : L"/install", s.Install());
            // Most of a run before its first change is the program's start:
            // the kills land from a third of the run on.
            const DWORD dwRun = bKillRollback ? dwRollback : dwInstall;
            // For a run measured at 900 ms the kill comes between 300 and 1000 ms after the start.
            // The upper end lies past the measured time on purpose of range, so a run may also
            // finish first, and the checks below have to hold for that too.
            Sleep(std::uniform_int_distribution<DWORD>(dwRun / 3, dwRun + 100)(random));
            TerminateProcess(run.Handle(), 9);
            // TerminateProcess returns before the process is gone. The next run must not start
            // while the killed one may still hold files.
            run.Wait(5000);
        }
        // A killed /install may have started Quillora just before it died. Its start gets up to 30
        // times 50 ms, 1.5 seconds, to show, so that it can be ended and does not hold up the
        // recovery run.
        for (int i = 0; i < 30 && !bKillRollback && s.QuilloraStarts() < 1; ++i) Sleep(50);
        EndQuilloraOf(s);

        std::wstring message;
        if (bRecoverByRollback) {
            // Whatever was cut short is settled first; then the way back,
            // unless the killed rollback had already got there (1).
            const DWORD dwCode = RunRollback(s, L" /quiet", message);
            // After a killed /install, 0 means the installation counted as done and was then
            // rolled back, and 1 that it was undone and left no set. After a killed /rollback, 0
            // means this run went back and 1 that the killed one already had.
            EXPECT_TRUE(dwCode == 0 || dwCode == 1) << dwCode;
            if (dwCode == 1 && !bKillRollback) {
                // The installation was undone: the update is pending again.
                EXPECT_EQ(oldSet, InstalledFileMap(s));
                EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
                // ExpectEarlierSide does not fit this outcome: the old files are there, but the
                // update is still pending and no rollback has marked 1.1.0 as skipped.
                continue;
            }
            ExpectEarlierSide(s, oldSet);
            continue;
        }
        // /install settles the interrupted run first, whichever kind it was, and must answer 0 on
        // both sides.
        EXPECT_EQ(0u, RunInstall(s, message)) << Narrow(message);
        EndQuilloraOf(s);
        const FileMap now = InstalledFileMap(s);
        EXPECT_TRUE(now == oldSet || now == newSet) << "a mix of the two sides";
        // The recovered state decides what the rollback after it has to answer: 0 from the new
        // side, where the set must still be whole, and 1 from the old side. Both branches then
        // meet in the same final check.
        if (now == newSet) {
            ExpectUpdatedSide(s, newSet);
            EXPECT_EQ(0u, RunRollback(s, L" /quiet", message));
        } else {
            EXPECT_EQ(1u, RunRollback(s, L" /quiet", message)) << "nothing to roll back once it is back";
        }
        ExpectEarlierSide(s, oldSet);
    }
}

namespace {
// Carried through EnumWindows by its address in the LPARAM. hFound stays null until a window
// matches.
struct MessageSearch {
    std::wstring program;   // the program whose message box is looked for
    HWND hFound = nullptr;
};

std::wstring ProgramOf(HWND hWnd)
{
    // Stays 0 if the window has vanished since it was listed; OpenProcess then fails and the name
    // comes back empty, which matches no program path.
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessId);
    HANDLE hProcess = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, dwProcessId);
    if (!hProcess) return std::wstring();
    wchar_t szName[MAX_PATH] = {};
    // Holds the buffer size going in and the length without the terminator coming out. A path too
    // long for the buffer makes the query fail and gives an empty name.
    DWORD dwChars = MAX_PATH;
    const bool bNamed = QueryFullProcessImageNameW(hProcess, 0, szName, &dwChars) != FALSE;
    CloseHandle(hProcess);
    return bNamed ? std::wstring(szName, dwChars) : std::wstring();
}

BOOL CALLBACK FindUpdaterMessage(HWND hWnd, LPARAM lParam)
{
    MessageSearch& search = *reinterpret_cast<MessageSearch*>(lParam);
    // TRUE goes on to the next window, FALSE at the end stops the search. The caption alone is not
    // enough, since an Updater from another folder shows the same one; the full program path tells
    // them apart, compared without regard to case as Windows paths are.
    if (!IsWindowVisible(hWnd) || WindowText(hWnd) != L"Updater") return TRUE;
    if (lstrcmpiW(ProgramOf(hWnd).c_str(), search.program.c_str()) != 0) return TRUE;
    search.hFound = hWnd;
    return FALSE;
}

// The message box that a run of the program, started by another one,
// shows, answered with OK; its text, or empty when none shows in time.
std::wstring AnswerMessageOfAnotherProcess(const std::wstring& program, DWORD dwMilliseconds)
{
    std::wstring text;
    // Polls, because the other process may not have put up its box yet. The wizard starts that
    // process itself, so the test has no process id to wait on and searches by program path
    // instead.
    WaitUntil([&] {
        MessageSearch search{ program };
        EnumWindows(FindUpdaterMessage, reinterpret_cast<LPARAM>(&search));
        HWND hFound = search.hFound;
        if (!hFound) return false;
        // The text has to be read before the button is pressed, as the box is gone afterwards.
        text = MessageBoxText(hFound);
        PressButton(hFound, IDOK);
        return true;
    }, dwMilliseconds);
    return text;
}
}

TEST(Rollback, TheWelcomePageOffersTheWayBackWhileASetExists)
{
    // Must match the control id of the button on the updater's welcome page.
    const int kRollbackButton = 1050;
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    {
        Process wizard(s.Updater(), L"", s.Install());
        HWND hSheet = WaitForWizard(wizard.Id());
        ASSERT_TRUE(hSheet);
        EXPECT_FALSE(IsControlVisible(CurrentPage(hSheet), kRollbackButton)) << "offered without a set";
        // Posted rather than sent: the confirmation is modal, and a sent message would not return
        // until somebody answered it, which is this same thread's next step.
        PostMessageW(hSheet, WM_COMMAND, IDCANCEL, 0);
        MessageDialog ask = WaitForMessageDialog(wizard.Id(), L"Confirmation");
        ASSERT_TRUE(ask.hWnd);
        PressButton(ask.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.Wait(10000));
    }
    StageWithRemoval(s);
    const FileMap oldSet = InstalledFileMap(s);
    Install(s);

    Process wizard(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(wizard.Id());
    ASSERT_TRUE(hSheet);
    HWND hWelcome = CurrentPage(hSheet);
    ASSERT_TRUE(IsControlVisible(hWelcome, kRollbackButton));
    EXPECT_EQ(L"Return to version 1.0.0", ControlText(hWelcome, kRollbackButton));
    // The click opens a confirmation too, so it is sent from the background to leave this thread
    // free to answer the box.
    SendMessageInBackground(GetDlgItem(hWelcome, kRollbackButton), BM_CLICK);
    MessageDialog ask = WaitForMessageDialog(wizard.Id(), L"Confirmation");
    ASSERT_TRUE(ask.hWnd);
    PressButton(ask.hWnd, IDOK);
    EXPECT_EQ(0u, wizard.Wait(10000)) << "the wizard closes";
    EXPECT_EQ(L"Quillora has been returned to version 1.0.0.", AnswerMessageOfAnotherProcess(s.Updater(), 20000));
    // The process that rolls back is not waited for, and it may still be clearing up when its box
    // is answered. ExpectEarlierSide looks just once, so the set's removal is polled first.
    EXPECT_TRUE(WaitUntil([&] { return !Exists(s.InstallPath(L"\\update\\update\\rollback")); }, 10000));
    ExpectEarlierSide(s, oldSet);
}

TEST(Rollback, TheRunningUpdaterIsPutBackToo)
{
    // The update ships a new Updater.exe, so each run replaces the very
    // program that runs it: /install the earlier one, /rollback the new one.
    const std::string running = ReadFile(BinFolder() + L"\\Updater.exe");
    std::vector<StagedFile> files = kUpdate;
    // Bytes added after the end of a program do not keep it from running, so the new Updater.exe
    // differs from the earlier one and can still carry out /rollback.
    files.push_back({ L"\\Updater.exe", "", running + "next" });
    UpdateScenario s;
    StageWithRemoval(s, files);
    const FileMap oldSet = InstalledFileMap(s);
    Install(s);
    EXPECT_TRUE(HasRollbackSet(s));
    EXPECT_EQ(Contents(running + "next"), Contents(ReadFile(s.Updater())));
    std::wstring message;
    EXPECT_EQ(0u, RunRollback(s, L" /quiet", message));
    // The full ExpectEarlierSide has to wait for one more run: Windows does not let a running
    // program's file be deleted, so the replaced Updater.exe can still be lying about here.
    EXPECT_EQ(oldSet, InstalledFileMap(s));
    EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
    // What the running program kept from going goes with a later run.
    RunProgram(s.Updater(), L"/check", s.Install());
    ExpectEarlierSide(s, oldSet);
}

TEST(Rollback, WaitsForQuilloraToExit)
{
    UpdateScenario s;
    StageWithRemoval(s);
    const FileMap oldSet = InstalledFileMap(s);
    Install(s);
    const FileMap newSet = InstalledFileMap(s);
    Process quillora(s.InstallPath(L"\\quillora.exe"), L"", s.Install());
    // The second start: the first was the one /install made, which Install has already ended.
    ASSERT_TRUE(WaitForQuilloraStarts(s, 2));
    Process rollback(s.Updater(), L"/rollback /quiet", s.Install());
    // Wait gives STILL_ACTIVE when the two seconds pass without an exit, so the rollback is still
    // waiting at this point.
    EXPECT_EQ(STILL_ACTIVE, rollback.Wait(2000)) << "the wait ended while Quillora ran";
    EXPECT_EQ(newSet, InstalledFileMap(s)) << "rolled back while Quillora still ran";
    WriteFile(s.InstallPath(L"\\quillora.quit"), "");
    ASSERT_EQ(0u, quillora.Wait(5000));
    // The file that told Quillora to quit is taken away again, so that a later start does not meet
    // it.
    DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
    EXPECT_EQ(0u, rollback.Wait(10000));
    ExpectEarlierSide(s, oldSet);
}

TEST(Rollback, AnUpdateStagedForTheVersionLeftGoesOnlyWhenTheRollbackDoes)
{
    UpdateScenario s;
    StageWithRemoval(s);
    const FileMap oldSet = InstalledFileMap(s);
    Install(s);
    // 1.2.0 downloaded on top of 1.1.0, waiting for /install.
    StagePending(s, { { L"\\quillora.dat", "1.1.0 data", "1.2.0 data" } }, "1.1.0", L"1.2.0");
    WriteFile(s.InstallPath(L"\\bin\\Shapeloom.dll"), "my own renderer");
    std::wstring message;
    EXPECT_EQ(2u, RunRollback(s, L" /quiet", message));
    EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache")) << "a refused rollback leaves the pending update";
    // The version setting already names the pending 1.2.0 although the files on disk are those of
    // 1.1.0, and a refused rollback must leave that as it is.
    EXPECT_EQ(L"1.2.0", s.Setting(L"version"));
    // Restoring the exact bytes of the update is enough to lift the refusal: the contents count,
    // not when the file was written.
    WriteFile(s.InstallPath(L"\\bin\\Shapeloom.dll"), "1.1.0 renderer");
    EXPECT_EQ(0u, RunRollback(s, L" /quiet", message));
    EXPECT_NE(std::string::npos, Log(s).find("rollback: dropped the pending update, which was staged for version 1.1.0")) << Log(s);
    // The defaults apply although 1.2.0 was pending: the version left is the installed 1.1.0, so
    // that is the one marked as skipped, and 1.0.0 is the version again.
    ExpectEarlierSide(s, oldSet);
    EXPECT_EQ(0u, RunInstall(s, message)) << "nothing is pending any more";
    // /install starts Quillora even when it had nothing to install.
    EndQuilloraOf(s);
    EXPECT_EQ(oldSet, InstalledFileMap(s));
}
