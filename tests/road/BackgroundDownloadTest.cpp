// "Updater.exe /download": the check and the download without any window,
// recorded as the finish page records them, then "/install" at Quillora's
// exit; its exit codes; and a run killed at any moment.
#include "UpdateScenario.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <random>

using namespace testsupport;

namespace {
// Longest time in milliseconds that one updater run may take before a test gives up on it. The
// slowest download here sends 300000 bytes at 100000 bytes per second, about three seconds, so
// only a run that hangs should reach the limit.
const DWORD kRunMilliseconds = 60000;

// Every top-level window of the process, shown or not.
BOOL CALLBACK CollectWindow(HWND hWnd, LPARAM lParam)
{
    // The cast is unchecked, so this type must stay the same as that of the pair in AllWindowsOf:
    // the process id to match, then the list to fill.
    auto* pSearch = reinterpret_cast<std::pair<DWORD, std::vector<std::wstring>>*>(lParam);
    DWORD dwProcessId = 0;
    GetWindowThreadProcessId(hWnd, &dwProcessId);
    // TRUE keeps the enumeration going; FALSE would end it at the first window of another process.
    if (dwProcessId != pSearch->first) return TRUE;
    wchar_t szClass[128] = {};
    GetClassNameW(hWnd, szClass, 128);
    pSearch->second.push_back(szClass);
    return TRUE;
}

std::vector<std::wstring> AllWindowsOf(DWORD dwProcessId)
{
    std::pair<DWORD, std::vector<std::wstring>> search{ dwProcessId, {} };
    // EnumWindows returns only after the last callback, so passing the address of a local is fine.
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
    return search.second;
}

struct DownloadOutcome {
    // Keeps this value if the time runs out, which tells a hung run from the real exit codes 0, 1
    // and 2.
    DWORD dwExitCode = STILL_ACTIVE;
    std::vector<std::wstring> windows;   // classes of any window seen while it ran
};

// Runs "/download" to its end, looking for windows of the process all the while.
DownloadOutcome RunDownload(const UpdateScenario& s)
{
    DownloadOutcome outcome;
    Process p(s.Updater(), L"/download", s.Install());
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    for (DWORD dwStart = GetTickCount(); GetTickCount() - dwStart < kRunMilliseconds;) {
        // A window that stays open is added again on each pass, so the list can hold repeats; what
        // counts is whether it is empty.
        for (const auto& window : AllWindowsOf(p.Id())) outcome.windows.push_back(window);
        // The wait is also the pause between two looks at the windows, about 20 ms.
        outcome.dwExitCode = p.Wait(20);
        if (outcome.dwExitCode != STILL_ACTIVE) break;
    }
    return outcome;
}

const std::vector<OfferedFile>& Release()
{
    // Against InstallRelease100 this gives one file of each kind: quillora.dat is changed,
    // tool.dll is new and same.dll is identical, so only the first two get staged.
    static const std::vector<OfferedFile> files = {
        { L"\\quillora.dat", "Quillora 1.1.0 data" },
        { L"\\bin\\tool.dll", std::string(300000, 't') },
        { L"\\same.dll", "unchanged library" },
    };
    return files;
}

void InstallRelease100(const UpdateScenario& s)
{
    s.Installed(L"\\quillora.dat", "Quillora 1.0.0 data");
    s.Installed(L"\\same.dll", "unchanged library");
}

// Both a missing key and an empty value mean that nothing waits; "/install" leaves the empty value
// behind.
bool IsPending(const UpdateScenario& s) { return !s.Setting(L"update-cache").empty() && s.Setting(L"update-cache") != L"<absent>"; }

// "/install" as Quillora's exit starts it; Quillora is not running.
void InstallAndExpectRelease110(const UpdateScenario& s)
{
    // Needs a finished "/download" in the same scenario, since the staged files are what gets
    // installed.
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install()));
    EXPECT_EQ("Quillora 1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(std::string(300000, 't'), ReadFile(s.InstallPath(L"\\bin\\tool.dll")));
    EXPECT_EQ("unchanged library", ReadFile(s.InstallPath(L"\\same.dll")));
    EXPECT_EQ(std::vector<std::wstring>(), s.StagingLeftovers()) << "only the rollback set stays";
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    // Quillora may start a little after "/install" has ended. The result of the wait is not
    // checked because the count below fails for no start as well as for two.
    WaitUntil([&] { return s.QuilloraStarts() >= 1; }, 10000);
    EXPECT_EQ(1, s.QuilloraStarts());
}

std::wstring DismissMessageBox(const Process& p)
{
    HWND hBox = WaitForWindow(p.Id(), L"Updater", 10000);
    if (!hBox) return L"<no message box>";
    // The text has to be read before the button is pressed, as OK closes the box.
    std::wstring text = MessageBoxText(hBox);
    PressButton(hBox, IDOK);
    return text;
}
}

TEST(BackgroundDownload, StagesWithoutAnyWindowAndInstallPutsItInPlace)
{
    UpdateScenario s;
    InstallRelease100(s);
    s.Offer("1.1.0", { "Faster brushes" }, Release());

    const DownloadOutcome outcome = RunDownload(s);
    EXPECT_EQ(1u, outcome.dwExitCode);
    // front() is evaluated only when the expectation fails, and then the list has at least one
    // entry.
    EXPECT_TRUE(outcome.windows.empty()) << "a window of class " << Utf8(outcome.windows.front());
    // Recorded exactly as the finish page records it.
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
    EXPECT_EQ((std::vector<std::wstring>{ L"\\bin\\tool.dll", L"\\quillora.dat", L"\\update\\manifest" }),
              ListFiles(s.InstallPath(L"\\update")));
    EXPECT_EQ("Quillora 1.0.0 data", ReadFile(s.InstallPath(L"\\quillora.dat"))) << "nothing installed yet";
    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    EXPECT_NE(std::string::npos, log.find("start: /download")) << log;
    EXPECT_NE(std::string::npos, log.find("end: /download answers 1: an update waits for /install")) << log;
    // It runs at a priority the system takes: where the background mode is
    // refused, one note says which class it took instead, and nothing failed.
    EXPECT_EQ(std::string::npos, log.find("failed")) << log;
    const size_t nPriority = log.find("SetPriorityClass");
    if (nPriority != std::string::npos) {
        EXPECT_NE(std::string::npos, log.find("download: below-normal priority")) << log;
        // Searching from one past the first hit finds a second note, if there is one.
        EXPECT_EQ(std::string::npos, log.find("SetPriorityClass", nPriority + 1)) << "one note only: " << log;
    }

    InstallAndExpectRelease110(s);
    s.EndQuillora();
}

TEST(BackgroundDownload, ExitCodeSaysWhatHappenedAndOnlyAStagedUpdateIsRecorded)
{
    struct Case {
        const char* pszName;
        const char* pszListVersion;
        const char* pszRules;       // the server's rules, or null
        const wchar_t* pszListKey;  // ListKey, or null
        bool bPendingBefore;
        DWORD dwExitCode;
        const char* pszLogged;
    } cases[] = {
        { "no newer list", "1.0.0", nullptr, nullptr, false, 0, "answers 0: nothing to download" },
        { "an update staged", "1.1.0", nullptr, nullptr, false, 1, "answers 1: an update waits for /install" },
        { "an update already pending", "1.1.0", nullptr, nullptr, true, 1, "answers 1: an earlier update already waits" },
        { "a server error for the list", "1.1.0", R"({"updatelist.xml": {"status": 500}})", nullptr, false, 2,
          "answers 2: the check or the download failed" },
        { "a file that is not found", "1.1.0", R"({"bin/tool.dll": {"status": 404}})", nullptr, false, 2,
          "a file could not be downloaded" },
        { "a list whose signature fails", "1.1.0", nullptr, L"MFkwEwYHKoZIzj0CAQYI", false, 2,
          "answers 2: the check or the download failed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        UpdateScenario s;
        InstallRelease100(s);
        s.Offer(c.pszListVersion, {}, Release());
        if (c.pszRules) s.Server().WriteRules(c.pszRules);
        if (c.pszListKey) WriteIni(s.Install(), L"ListKey", c.pszListKey);
        // Pending is set up by hand: a file in the staging folder and the setting that points to
        // the folder.
        if (c.bPendingBefore) {
            WriteFile(s.InstallPath(L"\\update\\waiting.dll"), "staged before");
            WriteIni(s.Install(), L"update-cache", s.InstallPath(L"\\update").c_str());
        }

        EXPECT_EQ(c.dwExitCode, RunDownload(s).dwExitCode);
        const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
        EXPECT_NE(std::string::npos, log.find(c.pszLogged)) << log;
        // This case has to be tested first, because it also ends with 1, as a freshly staged
        // update does.
        if (c.bPendingBefore) {
            EXPECT_EQ("staged before", ReadFile(s.InstallPath(L"\\update\\waiting.dll")));
            EXPECT_TRUE(s.Requests().empty()) << "nothing fetched while an update waits";
        } else if (c.dwExitCode != 1) {
            EXPECT_FALSE(IsPending(s));
            // The default makes a missing key pass as well; a version moved on to 1.1.0 fails.
            EXPECT_EQ(L"1.0.0", ReadIni(s.Install(), L"version", L"1.0.0"));
            EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\update\\manifest")));
        }
    }
}

TEST(BackgroundDownload, OneUserOfTheStagingFolderAtATime)
{
    UpdateScenario s;
    InstallRelease100(s);
    s.Offer("1.1.0", {}, Release());
    s.Server().WriteRules(R"({"bin/tool.dll": {"trickle_bytes_per_s": 100000}})");
    Process first(s.Updater(), L"/download", s.Install());
    // Once tool.dll is the latest request, the first run is in its slow file, which leaves about
    // three seconds for the two rivals below.
    ASSERT_TRUE(WaitUntil([&] { return !s.Requests().empty() && s.Requests().back() == "/bin/tool.dll"; }, 20000));

    EXPECT_EQ(2u, RunProgram(s.Updater(), L"/download", s.Install())) << "a second /download changes nothing";
    {
        Process wizard(s.Updater(), L"", s.Install());
        EXPECT_EQ(L"Updater is already downloading an update in the background.\n\nPlease try again later.",
                  DismissMessageBox(wizard));
        EXPECT_EQ(0u, wizard.Wait(10000));
    }
    EXPECT_EQ(1u, first.Wait(kRunMilliseconds)) << "the first one ends undisturbed";
    InstallAndExpectRelease110(s);
    s.EndQuillora();
}

TEST(BackgroundDownload, AKilledRunLeavesNothingPendingAndTheNextOneCompletes)
{
    const unsigned nSeed = TestSeed();
    std::mt19937 random(nSeed);
    // Both ends are included. The upper one stays below the three seconds that tool.dll needs, so
    // the kill falls before the download can finish.
    std::uniform_int_distribution<DWORD> killAfter(100, 2500);
    const int kTrials = 4;
    for (int nTrial = 0; nTrial < kTrials; ++nTrial) {
        const DWORD dwKillAfter = killAfter(random);
        SCOPED_TRACE("trial " + std::to_string(nTrial) + ", killed after " + std::to_string(dwKillAfter) +
                     " ms, seed " + std::to_string(nSeed));
        UpdateScenario s;
        InstallRelease100(s);
        s.Offer("1.1.0", {}, Release());
        // About three seconds for the large file.
        s.Server().WriteRules(R"({"bin/tool.dll": {"trickle_bytes_per_s": 100000}})");
        {
            Process run(s.Updater(), L"/download", s.Install());
            // A run that has already ended by itself is not killed.
            if (run.Wait(dwKillAfter) == STILL_ACTIVE) TerminateProcess(run.Handle(), 9);
            // TerminateProcess only starts the end of the process, so wait until it is gone before
            // reading what it left.
            run.Wait(10000);
        }
        EXPECT_FALSE(IsPending(s));
        EXPECT_EQ(L"1.0.0", ReadIni(s.Install(), L"version", L"1.0.0"));

        // Empty rules lift the slow rate. The scenario stays the same, so the next run meets
        // whatever the killed one left in the staging folder.
        s.Server().WriteRules("{}");
        EXPECT_EQ(1u, RunDownload(s).dwExitCode);
        InstallAndExpectRelease110(s);
        s.EndQuillora();
    }
}
