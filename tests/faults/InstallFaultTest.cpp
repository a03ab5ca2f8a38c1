// "/install" under faults: an installed file held open by another program,
// and the update process killed in the middle of its copy. Every installed
// file is either wholly old or wholly new, and a later run finishes.
#include "FaultScenario.h"
#include <gtest/gtest.h>
#include <random>

using namespace testsupport;
using namespace faults;

namespace {
struct StagedFile {
    std::wstring path;   // item path, "\bin\tool.dll"
    std::string oldBytes;  // installed now; empty: not installed
    std::string newBytes;  // staged
};

// What the finish page leaves: the files in the staging folder and the
// update recorded as pending.
void StageUpdate(const UpdateScenario& s, const std::vector<StagedFile>& files)
{
    for (const StagedFile& f : files) {
        if (!f.oldBytes.empty()) s.Installed(f.path, f.oldBytes);
        WriteFile(s.InstallPath(L"\\update" + f.path), f.newBytes);
    }
    WriteIni(s.Install(), L"version", L"1.1.0");
    WriteIni(s.Install(), L"update-cache", s.InstallPath(L"\\update").c_str());
}

bool IsWholeOldOrNew(const UpdateScenario& s, const StagedFile& f)
{
    if (!Exists(s.InstallPath(f.path))) return f.oldBytes.empty();
    std::string bytes = ReadFile(s.InstallPath(f.path));
    return bytes == f.newBytes || (!f.oldBytes.empty() && bytes == f.oldBytes);
}

// Files of the install folder outside the staging folder, the stand-in's log
// and the settings.
std::vector<std::wstring> InstalledFiles(const UpdateScenario& s)
{
    std::vector<std::wstring> files;
    for (const std::wstring& f : ListFiles(s.Install())) {
        if (f.rfind(L"\\update\\", 0) == 0 || f == L"\\quillora-starts.log" || f == L"\\quillora.quit") continue;
        files.push_back(f);
    }
    return files;
}

// Ends the Quillora that the runs so far have started, so that the next
// "/install" does not wait for it.
void EndQuilloraOnceStarted(const UpdateScenario& s, int nStarts)
{
    for (int i = 0; i < 100 && s.QuilloraStarts() < nStarts; ++i) Sleep(50);
    EXPECT_EQ(nStarts, s.QuilloraStarts()) << "Quillora is started again";
    s.EndQuillora();
    DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
}

void ExpectInstalledCompletely(const UpdateScenario& s, const std::vector<StagedFile>& files)
{
    for (const StagedFile& f : files) {
        EXPECT_TRUE(Exists(s.InstallPath(f.path)) && ReadFile(s.InstallPath(f.path)) == f.newBytes)
            << "not the new " << std::string(f.path.begin(), f.path.end());
    }
    EXPECT_FALSE(Exists(s.InstallPath(L"\\update")));
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
}
}

TEST(InstallFault, AFileHeldOpenKeepsTheUpdatePendingUntilALaterRun)
{
    UpdateScenario s;
    const std::vector<StagedFile> files = {
        { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" },
        { L"\\bin\\Shapeloom.dll", "1.0.0 renderer", "1.1.0 renderer" },
        { L"\\brushes\\new.dat", "", "new brushes" },
    };
    StageUpdate(s, files);
    s.Installed(L"\\readme.txt", "not in the release");

    // Another program (the shell's thumbnail extension, say) keeps the
    // renderer open without sharing; Quillora itself has exited.
    HANDLE hHeld = CreateFileW(s.InstallPath(L"\\bin\\Shapeloom.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHeld);
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install()));
    CloseHandle(hHeld);

    for (const StagedFile& f : files) EXPECT_TRUE(IsWholeOldOrNew(s, f));
    EXPECT_EQ("1.0.0 renderer", ReadFile(s.InstallPath(L"\\bin\\Shapeloom.dll"))) << "the held file stays as it was";
    EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache")) << "the update stays pending";
    for (const StagedFile& f : files) EXPECT_EQ(f.newBytes, ReadFile(s.InstallPath(L"\\update" + f.path)));
    EXPECT_EQ((std::vector<std::wstring>{ L"\\Updater.exe", L"\\bin\\Shapeloom.dll", L"\\brushes\\new.dat",
                                          L"\\config\\update.ini", L"\\quillora.dat", L"\\quillora.exe",
                                          L"\\readme.txt" }),
              InstalledFiles(s))
        << "nothing but the update's files and the settings";
    EndQuilloraOnceStarted(s, 1);

    // The wizard refuses to start while the update is pending.
    {
        Process wizard(s.Updater(), L"", s.Install());
        HWND hBox = WaitForWindow(wizard.Id(), L"");
        ASSERT_TRUE(hBox);
        EXPECT_EQ(L"Last update not complete!\n\nPlease restart Quillora to complete the update process.",
                  MessageBoxText(hBox));
        PressButton(hBox, IDOK);
        EXPECT_EQ(0u, wizard.Wait(5000));
    }

    // Once the file is free, the next run finishes.
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install()));
    ExpectInstalledCompletely(s, files);
    EndQuilloraOnceStarted(s, 2);
    EXPECT_EQ("not in the release", ReadFile(s.InstallPath(L"\\readme.txt")));
}

TEST(InstallFault, AnInstallKilledDuringItsCopyLeavesWholeFilesAndARerunCompletes)
{
    const size_t kBig = 48u << 20;
    const std::vector<StagedFile> files = {
        { L"\\quillora.dat", std::string(kBig, 'o'), std::string(kBig, 'n') },
        { L"\\bin\\Shapeloom.dll", std::string(kBig, 'O'), std::string(kBig, 'N') },
        { L"\\brushes\\new.dat", "", std::string(kBig / 2, 'b') },
        { L"\\small.txt", "old", "new" },
    };
    // The time one whole copy takes here, from the first change to the
    // install folder to the end of the run.
    DWORD dwCopy = 0;
    {
        UpdateScenario s;
        StageUpdate(s, files);
        std::vector<std::wstring> before = ListFiles(s.Install());
        Process install(s.Updater(), L"/install", s.Install());
        DWORD dwStart = 0;
        while (install.Wait(0) == STILL_ACTIVE) {
            if (!dwStart && ListFiles(s.Install()) != before) dwStart = GetTickCount();
        }
        dwCopy = GetTickCount() - dwStart;
        ExpectInstalledCompletely(s, files);
        EndQuilloraOnceStarted(s, 1);
    }
    std::printf("one copy of the update: about %lu ms\n", dwCopy);

    std::mt19937 random(std::random_device{}());
    const int kTrials = 6;
    int nKilled = 0;
    for (int nTrial = 0; nTrial < kTrials; ++nTrial) {
        SCOPED_TRACE("trial " + std::to_string(nTrial));
        UpdateScenario s;
        StageUpdate(s, files);
        // Kill at a random point of the copy: the run starts, the install
        // folder begins to change, and a while later the process dies.
        std::vector<std::wstring> before = ListFiles(s.Install());
        DWORD dwDelay = std::uniform_int_distribution<DWORD>(0, dwCopy)(random);
        Process install(s.Updater(), L"/install", s.Install());
        while (install.Wait(0) == STILL_ACTIVE && ListFiles(s.Install()) == before) {
        }
        Sleep(dwDelay);
        if (TerminateProcess(install.Handle(), 9)) ++nKilled;
        install.Wait(5000);
        Sleep(1000);   // a Quillora that the run started before it died has logged its start

        for (const StagedFile& f : files) {
            EXPECT_TRUE(IsWholeOldOrNew(s, f)) << std::string(f.path.begin(), f.path.end()) << " half-written, killed "
                                               << dwDelay << " ms into the copy";
        }
        int nStarts = s.QuilloraStarts();
        s.EndQuillora();
        DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
        EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install())) << "the rerun";
        ExpectInstalledCompletely(s, files);
        EndQuilloraOnceStarted(s, nStarts + 1);
        EXPECT_EQ((std::vector<std::wstring>{ L"\\Updater.exe", L"\\bin\\Shapeloom.dll", L"\\brushes\\new.dat",
                                              L"\\config\\update.ini", L"\\quillora.dat", L"\\quillora.exe",
                                              L"\\small.txt" }),
                  InstalledFiles(s))
            << "nothing left behind";
    }
    EXPECT_GT(nKilled, 0) << "no run was still copying when it was killed";
}
