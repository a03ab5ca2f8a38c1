// A disk that fills during the download: a fixed install folder is a small
// tmpfs (mounted by the small_disk fixture), filled up to its last 256 KiB,
// and the release offers a file larger than what is left.
#include "FaultScenario.h"
#include "Publish.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

using namespace testsupport;
using namespace faults;

namespace {
// The install folder whose staging folder the fixture mounted; empty when
// it did not (not root).
std::wstring SmallDiskInstall()
{
    std::wstring base = BuildPath(L"QUILLORA_BUILD") + L"\\fault-disk";
    if (!Exists(base + L"\\small-disk.ready")) return std::wstring();
    return base + L"\\install";
}

const ULONGLONG kFreeBytes = 256u << 10;

// The small disk is one fixed folder: its cases take turns.
class CSmallDiskTurn {
public:
    CSmallDiskTurn() : m_h(CreateMutexW(nullptr, FALSE, L"QuilloraTestSmallDiskTurn")) { WaitForSingleObject(m_h, INFINITE); }
    ~CSmallDiskTurn()
    {
        ReleaseMutex(m_h);
        CloseHandle(m_h);
    }
    CSmallDiskTurn(const CSmallDiskTurn&) = delete;
    CSmallDiskTurn& operator=(const CSmallDiskTurn&) = delete;

private:
    HANDLE m_h;
};

// Fills the disk of the folder until only about nFreeBytes are free.
void FillDiskUpToTheLast(const std::wstring& folder, ULONGLONG nFreeBytes)
{
    ULARGE_INTEGER free = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr));
    ASSERT_GT(free.QuadPart, nFreeBytes);
    WriteFile(folder + L"\\filler.bin", std::string(static_cast<size_t>(free.QuadPart - nFreeBytes), 'f'));
}

// Empties the install folder (the mount point itself stays) and installs
// the updater and version 1.0.0.
void PrepareInstall(const std::wstring& install, const ServedFolder& server, ULONGLONG nFreeBytes = kFreeBytes)
{
    RemoveTree(install);
    MakeFolders(install + L"\\update");
    CopyBuilt(L"Updater.exe", install);
    CopyBuilt(L"quillora.exe", install);
    WriteIni(install, L"UpdateURL", server.HttpUrl().c_str());
    WriteIni(install, L"version", L"1.0.0");
    WriteFile(install + L"\\quillora.dat", "1.0.0 data");
    WriteFile(install + L"\\big.dat", "1.0.0 big");
    FillDiskUpToTheLast(install, nFreeBytes);
}

ULONGLONG FreeBytes(const std::wstring& folder)
{
    ULARGE_INTEGER free = {};
    return GetDiskFreeSpaceExW(folder.c_str(), &free, nullptr, nullptr) ? free.QuadPart : 0;
}

// The least free space of the folder's volume, looked at every millisecond
// or so on a thread of its own until Stop. A look may miss a low between two
// looks, never see one that was not there.
class CLeastFree {
public:
    explicit CLeastFree(const std::wstring& folder) : m_nLeast(FreeBytes(folder))
    {
        m_watcher = std::thread([this, folder] {
            while (!m_bStop) {
                const ULONGLONG nFree = FreeBytes(folder);
                if (nFree < m_nLeast) m_nLeast = nFree;
                Sleep(1);
            }
        });
    }
    ~CLeastFree() { Stop(); }
    CLeastFree(const CLeastFree&) = delete;
    CLeastFree& operator=(const CLeastFree&) = delete;
    ULONGLONG Stop()
    {
        m_bStop = true;
        if (m_watcher.joinable()) m_watcher.join();
        return m_nLeast;
    }

private:
    std::atomic<bool> m_bStop{ false };
    std::atomic<ULONGLONG> m_nLeast;
    std::thread m_watcher;
};

// What a download leaves free of the volume: 1 GiB, or 5 % where that is less.
ULONGLONG ReserveOf(const std::wstring& folder)
{
    ULARGE_INTEGER free = {}, total = {};
    EXPECT_TRUE(GetDiskFreeSpaceExW(folder.c_str(), &free, &total, nullptr));
    return std::min<ULONGLONG>(1ULL << 30, total.QuadPart / 20);
}
}

TEST(FullDisk, TheDownloadIsReportedNothingIsPendingAndTheNextRunStartsClean)
{
    const std::wstring install = SmallDiskInstall();
    if (install.empty()) GTEST_SKIP() << "no small disk as the staging folder: the small_disk fixture needs root";
    CSmallDiskTurn turn;
    ServedFolder server(L"disk");
    PrepareInstall(install, server);
    const std::string big(1u << 20, 'n');   // four times what is left
    const std::vector<OfferedFile> files = { { L"\\quillora.dat", "1.1.0 data" }, { L"\\big.dat", big } };
    server.WriteFile(L"quillora.dat", "1.1.0 data");
    server.WriteFile(L"big.dat", big);
    server.WriteFile(L"updatelist.xml", UpdateListXml("1.1.0", {}, files));

    {
        WizardRun wizard(install + L"\\Updater.exe", install, kPageDownload);
        ASSERT_TRUE(wizard.hSheet);
        MessageDialog error = WaitForMessageDialog(wizard.process.Id(), L"Error", 20000);
        ASSERT_TRUE(error.hWnd);
        EXPECT_EQ(kPageDownload, CurrentPageIndex(wizard.hSheet));
        EXPECT_EQ(L"Can't download file!", error.title);
        Screenshot::OfWindow(error.hWnd).Save(L"fault-full-disk.bmp");
        PressButton(error.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.process.Wait(5000)) << "closes without asking";
    }
    EXPECT_EQ(L"1.0.0", ReadIni(install, L"version"));
    EXPECT_EQ(L"<absent>", ReadIni(install, L"update-cache"));
    EXPECT_FALSE(Exists(install + L"\\update\\big.dat")) << "nothing half-written is staged";
    EXPECT_EQ("1.0.0 data", ReadFile(install + L"\\quillora.dat"));
    EXPECT_EQ("1.0.0 big", ReadFile(install + L"\\big.dat"));

    // The next run opens on the welcome page with the staging folder emptied.
    Process wizard(install + L"\\Updater.exe", L"", install);
    HWND hSheet = WaitForWizard(wizard.Id());
    ASSERT_TRUE(hSheet);
    EXPECT_EQ(kPageWelcome, CurrentPageIndex(hSheet));
    EXPECT_TRUE(ListFiles(install + L"\\update").empty());
    PostMessageW(hSheet, WM_COMMAND, IDCANCEL, 0);
    MessageDialog ask = WaitForMessageDialog(wizard.Id(), L"Confirmation", 5000);
    if (ask.hWnd) PressButton(ask.hWnd, IDOK);
    EXPECT_EQ(0u, wizard.Wait(5000));
}

TEST(FullDisk, AnInstallThatFindsTheDiskFullSaysSoAndStaysPending)
{
    const std::wstring install = SmallDiskInstall();
    if (install.empty()) GTEST_SKIP() << "no small disk as the install folder: the small_disk fixture needs root";
    CSmallDiskTurn turn;
    ServedFolder server(L"disk");
    PrepareInstall(install, server);
    // A pending update as the finish page records it.
    const std::vector<std::pair<std::wstring, std::string>> staged = { { L"\\quillora.dat", "1.1.0 data" },
                                                                       { L"\\big.dat", "1.1.0 big" } };
    std::string manifest = "Quillora staged update 1\ninstalled-version\t1.0.0\n";
    for (const auto& file : staged) {
        WriteFile(install + L"\\update" + file.first, file.second);
        manifest += "file\t" + std::to_string(file.second.size()) + "\t" + Sha1Hex(file.second) + "\t" + Utf8(file.first) + "\n";
    }
    WriteFile(install + L"\\update\\update\\manifest", manifest);
    WriteIni(install, L"version-before-update", L"1.0.0");
    WriteIni(install, L"update-cache", (install + L"\\update").c_str());
    WriteIni(install, L"version", L"1.1.0");
    // Not a byte left.
    ULARGE_INTEGER free = {};
    ASSERT_TRUE(GetDiskFreeSpaceExW(install.c_str(), &free, nullptr, nullptr));
    WriteFile(install + L"\\filler-last.bin", std::string(static_cast<size_t>(free.QuadPart), 'f'));

    std::wstring message;
    EXPECT_EQ(1u, RunAnsweringMessages(install + L"\\Updater.exe", L"/install", install, L"Updater", message))
        << "still pending";
    EXPECT_NE(std::wstring::npos, message.find(L"Updater can't replace quillora.dat: there is not enough space on the disk."))
        << Utf8(message);
    EXPECT_NE(std::wstring::npos, message.find(L"error 112")) << Utf8(message);
    EXPECT_EQ("1.0.0 data", ReadFile(install + L"\\quillora.dat"));
    EXPECT_EQ("1.0.0 big", ReadFile(install + L"\\big.dat"));
    EXPECT_EQ(install + L"\\update", ReadIni(install, L"update-cache")) << "the update stays pending";

    // With room made, the next run completes it.
    DeleteFileW((install + L"\\filler-last.bin").c_str());
    DeleteFileW((install + L"\\filler.bin").c_str());
    WriteFile(install + L"\\quillora.quit", "");
    WaitUntil([&] { return ReadFile(install + L"\\quillora-starts.log").find("exited") != std::string::npos; }, 10000);
    DeleteFileW((install + L"\\quillora.quit").c_str());
    EXPECT_EQ(0u, RunAnsweringMessages(install + L"\\Updater.exe", L"/install", install, L"Updater", message));
    EXPECT_EQ(L"", message);
    EXPECT_EQ("1.1.0 data", ReadFile(install + L"\\quillora.dat"));
    EXPECT_EQ("1.1.0 big", ReadFile(install + L"\\big.dat"));
    EXPECT_EQ(L"", ReadIni(install, L"update-cache"));
    WriteFile(install + L"\\quillora.quit", "");
    WaitUntil([&] {
        const std::string log = ReadFile(install + L"\\quillora-starts.log");
        size_t n = 0;
        for (size_t pos = log.find("exited"); pos != std::string::npos; pos = log.find("exited", pos + 1)) ++n;
        return n >= 2;
    }, 10000);
    DeleteFileW((install + L"\\quillora.quit").c_str());
}

// An unsigned list's sizes may be wrong, so its files are not bounded by
// them: a file listed with 10 bytes and served without end is written only
// until the volume would keep less than its reserve free, and then fails as
// on a full disk, in the wizard and in "/download" (exit 2).
TEST(FullDisk, AnUnsignedListsFileServedWithoutEndStopsAtTheReserve)
{
    const std::wstring install = SmallDiskInstall();
    if (install.empty()) GTEST_SKIP() << "no small disk as the install folder: the small_disk fixture needs root";
    CSmallDiskTurn turn;
    struct Case {
        const char* what;
        bool bWizard;
        int nEndless;   // files after the first one, each served without end, several lanes at once
    } cases[] = {
        { "/download", false, 0 },
        { "the wizard", true, 0 },
        { "/download, six lanes at once", false, 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool bWizard = c.bWizard;
        ServedFolder server(L"disk");
        const ULONGLONG nRoom = 6u << 20;
        PrepareInstall(install, server, nRoom);
        std::vector<OfferedFile> files = { { L"\\quillora.dat", "1.1.0 data" } };
        std::string rules = R"({"quillora.dat": {"endless_length": 1073741824})";
        if (c.nEndless > 0) {
            // The first file arrives alone and whole; the rest come at once.
            server.WriteFile(L"quillora.dat", "1.1.0 data");
            rules = R"({"quillora.dat": {})";
        }
        for (int i = 0; i < c.nEndless; ++i) {
            files.push_back({ L"\\part" + std::to_wstring(i) + L".dat", "part " + std::to_string(i) });
            rules += ", \"part" + std::to_string(i) + R"(.dat": {"endless_length": 1073741824})";
        }
        server.WriteFile(L"updatelist.xml", UpdateListXml("1.1.0", {}, files));
        server.WriteRules(rules + "}");
        const ULONGLONG nReserve = ReserveOf(install);
        CLeastFree leastFree(install);
        if (bWizard) {
            WizardRun wizard(install + L"\\Updater.exe", install, kPageDownload);
            ASSERT_TRUE(wizard.hSheet);
            MessageDialog error = WaitForMessageDialog(wizard.process.Id(), L"Error", 30000);
            ASSERT_TRUE(error.hWnd);
            EXPECT_EQ(L"Can't download file!", error.title);
            PressButton(error.hWnd, IDOK);
            EXPECT_EQ(0u, wizard.process.Wait(10000));
        } else {
            EXPECT_EQ(2u, RunProgram(install + L"\\Updater.exe", L"/download", install, 60000)) << "a failed download";
        }
        const ULONGLONG nLeastFree = leastFree.Stop();
        std::printf("%s: at least %I64u bytes free of %I64u at the start, %I64u in reserve\n", c.what, nLeastFree, nRoom,
                    nReserve);
        EXPECT_GE(nLeastFree + (64u << 10), nReserve) << "the reserve stays free, but for the log's lines";
        const std::string log = ReadFile(install + L"\\config\\updater.log");
        EXPECT_NE(std::string::npos, log.find("less than the reserve")) << log;
        EXPECT_EQ(L"1.0.0", ReadIni(install, L"version"));
        EXPECT_EQ(L"<absent>", ReadIni(install, L"update-cache"));
        EXPECT_EQ("1.0.0 data", ReadFile(install + L"\\quillora.dat"));
        for (const std::wstring& file : ListFiles(install + L"\\update"))
            EXPECT_NE(0u, file.rfind(L"\\update\\", 0)) << "a temporary file is left: " << Utf8(file);
    }
}

TEST(FullDisk, ARemovalFromAnotherVolumeNeverClaimsWhatItDidNotDo)
{
    // The plug-ins folder is a volume of its own, mounted into the install
    // folder: the file would go aside by a copy that leaves it in place.
    // The mount leads to another place, as a link does: the update waits,
    // and says which file.
    const std::wstring disk = SmallDiskInstall();
    if (disk.empty()) GTEST_SKIP() << "no second volume: the small_disk fixture needs root";
    const std::wstring install = disk.substr(0, disk.rfind(L'\\')) + L"\\volumes\\install";
    CSmallDiskTurn turn;
    ServedFolder server(L"volumes");
    for (const wchar_t* pszLeft : { L"\\update", L"\\quillora.dat", L"\\plugins\\old.dll", L"\\plugins\\keep.dll" })
        RemoveTree(install + pszLeft);
    MakeFolders(install + L"\\update\\update");
    CopyBuilt(L"Updater.exe", install);
    CopyBuilt(L"quillora.exe", install);
    WriteIni(install, L"UpdateURL", server.HttpUrl().c_str());
    WriteFile(install + L"\\quillora.dat", "1.0.0 data");
    WriteFile(install + L"\\plugins\\old.dll", "old plugin");
    WriteFile(install + L"\\plugins\\keep.dll", "keep");
    WriteFile(install + L"\\update\\quillora.dat", "1.1.0 data");
    WriteFile(install + L"\\update\\update\\manifest",
              "Quillora staged update 1\ninstalled-version\t1.0.0\nfile\t10\t" + Sha1Hex("1.1.0 data") + "\t\\quillora.dat\n" +
                  "remove\t" + Sha1Hex("old plugin") + "\t\\plugins\\old.dll\n");
    WriteIni(install, L"version-before-update", L"1.0.0");
    WriteIni(install, L"update-cache", (install + L"\\update").c_str());
    WriteIni(install, L"version", L"1.1.0");

    std::wstring message;
    EXPECT_EQ(1u, RunAnsweringMessages(install + L"\\Updater.exe", L"/install", install, L"Updater", message));
    EXPECT_NE(std::wstring::npos, message.find(L"plugins\\old.dll")) << Utf8(message);
    const std::string log = ReadFile(install + L"\\config\\updater.log");
    EXPECT_EQ(std::string::npos, log.find("install: removed \\plugins\\old.dll")) << "no removal claimed";
    EXPECT_EQ("old plugin", ReadFile(install + L"\\plugins\\old.dll"));
    EXPECT_EQ("1.0.0 data", ReadFile(install + L"\\quillora.dat")) << "all old";
    EXPECT_EQ(install + L"\\update", ReadIni(install, L"update-cache")) << "still pending";
    WriteFile(install + L"\\quillora.quit", "");
    WaitUntil([&] { return ReadFile(install + L"\\quillora-starts.log").find("exited") != std::string::npos; }, 10000);
}

// The pack's pieces claim the disk as they are written and settle it after:
// what they staged then counts once, in the free space, and a large file
// after them still fits where it fits.
TEST(FullDisk, ThePacksPiecesLeaveTheReserveAsTheyFoundIt)
{
    if (SmallDiskInstall().empty()) GTEST_SKIP() << "no small disks: the small_disk fixture needs root";
    const std::wstring install = BuildPath(L"QUILLORA_BUILD") + L"\\fault-disk\\larger\\install";
    CSmallDiskTurn turn;
    ServedFolder server(L"diskpack");
    TempFolder release(L"diskrel");
    std::mt19937 random(7);
    auto noise = [&random](size_t nBytes) {
        std::string bytes(nBytes, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        return bytes;
    };
    // 21.6 MB in the pack, 14 MB on their own; 40 MiB free of 48 MiB (a
    // reserve of 2.4 MiB): room for both, not for the pack twice.
    for (int i = 0; i < 24; ++i) WriteFile(release / (L"piece" + std::to_wstring(i) + L".bin"), noise(900000));
    WriteFile(release / L"big.dat", noise(14000000));
    WriteFile(release / L"quillora.dat", "1.1.0 data");
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ release.Path(), L"1.1.0", L"--server-folder", server.Path() }, &output))
        << std::string(output.begin(), output.end());
    PrepareInstall(install, server, 40u << 20);

    EXPECT_EQ(1u, RunProgram(install + L"\\Updater.exe", L"/download", install, 60000));
    const std::string log = ReadFile(install + L"\\config\\updater.log");
    EXPECT_NE(std::string::npos, log.find("download: pack: ")) << log;
    EXPECT_EQ(std::string::npos, log.find("less than the reserve")) << log;
    EXPECT_TRUE(Exists(install + L"\\update\\big.dat")) << log;
    RemoveTree(install);
}
