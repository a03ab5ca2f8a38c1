// The road of one update, end to end: the wizard checks, downloads and
// records the update, and "/install" puts it in place; and the ways a
// download fails.
#include "FaultScenario.h"
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <commctrl.h>
#include <prsht.h>

using namespace testsupport;

namespace {
const int kPageCheck = 1, kPageDownload = 2, kPageFinish = 3;

// Takes the page, not the sheet, and reads that same page on each poll. Fetch the page with
// CurrentPage after WaitForPage has succeeded; a handle taken earlier belongs to the page before.
bool WaitForText(HWND hPage, int nId, const std::wstring& text, DWORD dwMilliseconds = 15000)
{
    return WaitUntil([&] { return ControlText(hPage, nId) == text; }, dwMilliseconds);
}

bool WaitForEnabled(HWND hSheet, int nId, DWORD dwMilliseconds = 15000)
{
    return WaitUntil([&] { return IsControlEnabled(hSheet, nId); }, dwMilliseconds);
}

// The result of the call is not checked. If the file can't be read, the zeroed structure yields a
// zero time, which differs from the time of a file that existed, so a vanished file fails the
// comparison in the first test.
FILETIME LastWrite(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

// The wizard of a scenario, driven to the download page.
struct DownloadRun : faults::WizardRun {
    // The base class starts the wizard and drives it; hSheet is null when that fails, hence the
    // test here. The outcome of the last wait is dropped, so a caller must assert hSheet before
    // using Page() or Completes().
    explicit DownloadRun(const UpdateScenario& s) : WizardRun(s.Updater(), s.Install(), faults::kPageDownload)
    {
        if (hSheet) WaitForPage(hSheet, kPageDownload);
    }
    HWND Page() const { return CurrentPage(hSheet); }
    // The file caption gets the long wait because the download itself runs during it. The total
    // and the Next button should follow at once and get two seconds each. The chain stops at the
    // first wait that fails.
    bool Completes() const
    {
        return WaitForText(Page(), 1015, L"File progress: complete") &&
               WaitForText(Page(), 1018, L"Total progress: complete", 2000) && WaitForEnabled(hSheet, kWizNext, 2000);
    }
};

// An exact match on the path as the server logged it, so a base URL without a slash shows up as
// "/relbin/tool.dll".
bool Requested(const UpdateScenario& s, const std::string& path)
{
    for (const auto& r : s.Requests()) {
        if (r == path) return true;
    }
    return false;
}
}

TEST(Road, CheckDownloadFinishAndInstall)
{
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "Quillora 1.0.0 data");
    s.Installed(L"\\same.dll", "unchanged library");
    s.Installed(L"\\readme.txt", "not in the release");
    // Taken before the wizard starts and compared after "/install": equal bytes alone would not
    // show whether the file had been written again.
    const FILETIME ftSame = LastWrite(s.InstallPath(L"\\same.dll"));
    // One file of each kind: quillora.dat changes, bin\tool.dll is new in a new folder, and
    // same.dll is offered with the bytes already installed. The installed readme.txt is left out
    // of the release and must survive.
    s.Offer("1.1.0", { "Faster brushes", "Layer groups" },
            { { L"\\quillora.dat", "Quillora 1.1.0 data" },
              { L"\\bin\\tool.dll", std::string(300000, 't') },
              { L"\\same.dll", "unchanged library" } });

    {
        Process wizard(s.Updater(), L"", s.Install());
        HWND hSheet = WaitForWizard(wizard.Id());
        ASSERT_TRUE(hSheet);
        Screenshot::OfWindow(hSheet).Save(L"road-1-welcome.bmp");

        PressWizardButton(hSheet, PSBTN_NEXT);
        ASSERT_TRUE(WaitForPage(hSheet, kPageCheck));
        ASSERT_TRUE(WaitForText(CurrentPage(hSheet), 1005, L"New version: 1.1.0"));
        EXPECT_TRUE(WaitForText(CurrentPage(hSheet), 1006, L"    Faster brushes", 2000));
        ASSERT_TRUE(WaitForEnabled(hSheet, kWizNext));
        Sleep(300);
        Screenshot::OfWindow(hSheet).Save(L"road-2-check.bmp");

        PressWizardButton(hSheet, PSBTN_NEXT);
        ASSERT_TRUE(WaitForPage(hSheet, kPageDownload));
        HWND hPage = CurrentPage(hSheet);
        ASSERT_TRUE(WaitForText(hPage, 1015, L"File progress: complete"));
        // Read without a further wait: once the file caption says complete, the total and both
        // percentages must already be final.
        EXPECT_EQ(L"Total progress: complete", ControlText(hPage, 1018));
        EXPECT_EQ(L"100%", ControlText(hPage, 1017));
        EXPECT_EQ(L"100%", ControlText(hPage, 1020));
        ASSERT_TRUE(WaitForEnabled(hSheet, kWizNext));
        Sleep(300);
        Screenshot::OfWindow(hSheet).Save(L"road-3-download.bmp");

        PressWizardButton(hSheet, PSBTN_NEXT);
        ASSERT_TRUE(WaitForPage(hSheet, kPageFinish));
        hPage = CurrentPage(hSheet);
        EXPECT_EQ(L"Updates files has been downloaded to your computer.", ControlText(hPage, 1022));
        EXPECT_EQ(L"Please restart Quillora to complete the update process.", ControlText(hPage, 1023));
        Sleep(300);
        Screenshot::OfWindow(hSheet).Save(L"road-4-finish.bmp");
        // Checked before Finish is pressed, so reaching the finish page is what records the
        // update. The version setting moves to 1.1.0 here, while the installed files are still
        // those of 1.0.0; update-cache tells "/install" where the staged files are.
        EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
        EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache"));
        EXPECT_TRUE(s.ListFilesLeft().empty());

        PressWizardButton(hSheet, PSBTN_FINISH);
        EXPECT_EQ(0u, wizard.Wait(10000));
    }
    EXPECT_FALSE(Requested(s, "/same.dll")) << "an unchanged file is never fetched";
    // The staged files, and the finish page's record of them for /install.
    EXPECT_EQ((std::vector<std::wstring>{ L"\\bin\\tool.dll", L"\\quillora.dat", L"\\update\\manifest" }),
              ListFiles(s.InstallPath(L"\\update")));
    // The first "update" is the staging folder, the second the work folder inside it. The manifest
    // still names 1.0.0 as installed, although the version setting already says 1.1.0.
    const std::string manifest = ReadFile(s.InstallPath(L"\\update\\update\\manifest"));
    EXPECT_EQ(0u, manifest.find("Quillora staged update 1\ninstalled-version\t1.0.0\n")) << manifest;
    // The staged copy's size, its fingerprint, the path.
    EXPECT_NE(std::string::npos, manifest.find("file\t300000\t" + Sha1Hex(std::string(300000, 't')) + "\t\\bin\\tool.dll\n"))
        << manifest;

    // Quillora runs while "/install" starts, and exits a little later.
    Process quillora(s.InstallPath(L"\\quillora.exe"), L"", s.Install());
    // "/install" must find Quillora running. Started too early, it could finish at once and the
    // check for STILL_ACTIVE would fail.
    WaitUntil([&] { return s.QuilloraStarts() >= 1; }, 5000);
    Process install(s.Updater(), L"/install", s.Install());
    // After a second the installer is still waiting for Quillora to exit, and the next line shows
    // that it has not touched the old file meanwhile.
    EXPECT_EQ(STILL_ACTIVE, install.Wait(1000));
    EXPECT_EQ("Quillora 1.0.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    // The presence of this file makes the running Quillora exit. It is deleted as soon as that has
    // happened, so that the Quillora started by "/install" does not find it and exit too.
    WriteFile(s.InstallPath(L"\\quillora.quit"), "");
    EXPECT_EQ(0u, quillora.Wait(5000));
    DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
    EXPECT_EQ(0u, install.Wait(10000));

    EXPECT_EQ("Quillora 1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(std::string(300000, 't'), ReadFile(s.InstallPath(L"\\bin\\tool.dll")));
    EXPECT_EQ("unchanged library", ReadFile(s.InstallPath(L"\\same.dll")));
    FILETIME ftAfter = LastWrite(s.InstallPath(L"\\same.dll"));
    EXPECT_EQ(0, CompareFileTime(&ftSame, &ftAfter)) << "the unchanged file was not rewritten";
    EXPECT_EQ("not in the release", ReadFile(s.InstallPath(L"\\readme.txt")));
    EXPECT_EQ(std::vector<std::wstring>(), s.StagingLeftovers()) << "only the rollback set stays";
    // Empty, not "<absent>": the key stays in the settings after an install, but without a folder.
    // The failure tests below expect "<absent>", since there the key was not written at all.
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
    WaitUntil([&] { return s.QuilloraStarts() >= 2; }, 5000);
    // One start by this test and one by "/install" after the files are in place.
    EXPECT_EQ(2, s.QuilloraStarts()) << "Quillora started again";
}

// Each case spoils the second of three files, so the test sees both what was fetched before the
// failure and what the failure leaves behind. Each runs in a fresh scenario, with its own install
// and server.
TEST(Road, AFailedFileEndsTheDownloadAndRecordsNothing)
{
    const std::vector<OfferedFile> files = {
        { L"\\a.dll", std::string(5000, 'a') }, { L"\\b.dll", std::string(5000, 'b') }, { L"\\c.dll", std::string(5000, 'c') } };
    struct Case {
        const char* what;
        std::string rules;
        bool bBadFingerprint;
    } cases[] = {
        { "404 for the second file", R"({"b.dll": {"status": 404}})", false },
        { "the second file without a declared length", R"({"b.dll": {"no_length": true}})", false },
        { "the second file cut short", R"({"b.dll": {"short_by": 1000}})", false },
        { "the second file's bytes do not match its fingerprint", "{}", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        std::vector<OfferedFile> offered = files;
        // Changes the copy made for this case. The server still sends the right number of bytes,
        // so size checks pass and only the fingerprint can reveal the mismatch.
        if (c.bBadFingerprint) offered[1].fingerprint = Sha1Hex("something else");
        s.Offer("1.1.0", {}, offered);
        s.Server().WriteRules(c.rules);

        DownloadRun wizard(s);
        ASSERT_TRUE(wizard.hSheet);
        // The dialog is found by its caption, "Error"; the message about the download is in its
        // title field.
        MessageDialog error = WaitForMessageDialog(wizard.process.Id(), L"Error", 15000);
        ASSERT_TRUE(error.hWnd);
        EXPECT_EQ(L"Can't download file!", error.title);
        PressButton(error.hWnd, IDOK);
        // A Cancel by the user brings up a confirmation. After a failed download there must be
        // none, since nothing here would answer it and the wait would run out.
        EXPECT_EQ(0u, wizard.process.Wait(5000)) << "closes without asking";

        EXPECT_EQ(std::string(5000, 'a'), ReadFile(s.InstallPath(L"\\update\\a.dll"))) << "the first file stays";
        EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\b.dll"))) << "no failed file is left to install";
        // With the version still 1.0.0 and no update-cache, the file that did arrive is not taken
        // for a finished update.
        EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
        EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
    }
}

// The base URL ends in "rel", and names are appended as they are: the list is asked for as
// "relupdatelist.xml" and bin\tool.dll as "relbin/tool.dll". A slash added between them would ask
// for paths this server does not have.
TEST(Road, BaseUrlWithoutTrailingSlashIsJoinedUnchanged)
{
    UpdateScenario s;
    WriteIni(s.Install(), L"UpdateURL", s.Server().HttpUrl(L"rel").c_str());
    s.Server().WriteFile(L"relupdatelist.xml",
                         UpdateListXml("1.1.0", {}, { { L"\\bin\\tool.dll", "tool" } }));
    s.Server().WriteFile(L"relbin/tool.dll", "tool");
    DownloadRun wizard(s);
    ASSERT_TRUE(wizard.hSheet);
    EXPECT_TRUE(wizard.Completes());
    EXPECT_EQ("tool", ReadFile(s.InstallPath(L"\\update\\bin\\tool.dll")));
    EXPECT_TRUE(Requested(s, "/relbin/tool.dll"));
}

// Two files of 4000 bytes are declared as 1000 each, so 8000 bytes arrive against a total of 2000:
// the text shows 400%. The progress bar stops at its end, 100, and the percentage of the single
// file stays at 100 as well.
TEST(Road, SizesThatUnderstateTheFilesTakeTheTotalPastOneHundred)
{
    UpdateScenario s;
    s.Offer("1.1.0", {}, { { L"\\a.dll", std::string(4000, 'a'), "", 1000 }, { L"\\b.dll", std::string(4000, 'b'), "", 1000 } });
    DownloadRun wizard(s);
    ASSERT_TRUE(wizard.hSheet);
    ASSERT_TRUE(wizard.Completes());
    EXPECT_EQ(L"400%", ControlText(wizard.Page(), 1020));
    EXPECT_EQ(100, SendDlgItemMessageW(wizard.Page(), 1019, PBM_GETPOS, 0, 0)) << "the bar stays full";
    EXPECT_EQ(L"100%", ControlText(wizard.Page(), 1017));
}

TEST(Road, CancelDuringASlowDownloadEndsAtOnce)
{
    std::vector<OfferedFile> many;
    // Sizes run from 3000 to 3039 bytes. At 4000 bytes a second each file takes about three
    // quarters of a second, long enough for several transfers to overlap.
    for (int i = 0; i < 40; ++i) many.push_back({ L"\\parts\\f" + std::to_wstring(i) + L".dll", std::string(3000 + i, 'p') });
    struct Case {
        const char* what;
        std::vector<OfferedFile> files;
        std::string rules;
        // The slow big file would need about 100 seconds (2000000 bytes at 20000 a second), so it
        // can't finish before Cancel. The stalled one gets a limit of 5000 ms because its pause of
        // 2500 ms may have to run out first.
        int nTransfersAtOnce;   // waited for before Cancel
        DWORD dwWithinMs;       // from the answer to the end of the process
    } cases[] = {
        { "one slow file", { { L"\\big.dat", std::string(2000000, 'x') } }, R"({"big.dat": {"trickle_bytes_per_s": 20000}})", 1, 2000 },
        { "many slow files at once", many, R"({"*": {"trickle_bytes_per_s": 4000}})", 3, 2000 },
        // The lane waits for data when the stop comes, far longer than any
        // fixed grace at exit: the wizard ends only once its file is gone,
        // within the transfer's time-out.
        { "a file stalled at Cancel", { { L"\\big.dat", std::string(200000, 'x') } },
          R"({"big.dat": {"stall_ms": 2500, "after_bytes": 1000}})", 1, 5000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        s.Offer("1.1.0", {}, c.files);
        s.Server().WriteRules(c.rules);
        DownloadRun wizard(s);
        ASSERT_TRUE(wizard.hSheet);
        // Cancel has to hit a running download: the caption must already show file progress, and
        // the server must have seen the number of connections the case asks for. Polling every 10
        // ms keeps the delay before Cancel short.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return ControlText(wizard.Page(), 1015).rfind(L"File progress: ", 0) == 0 &&
                       s.Server().MostConnectionsAtOnce() >= c.nTransfersAtOnce;
            },
            20000, 10));
        // Posted, not sent: Cancel opens a question that waits for an answer, and a sent message
        // could hold this thread until then, while the answer is given further down by this same
        // thread.
        PostMessageW(wizard.hSheet, WM_COMMAND, IDCANCEL, 0);
        MessageDialog ask = WaitForMessageDialog(wizard.process.Id(), L"Confirmation");
        ASSERT_TRUE(ask.hWnd);
        // Taken just before the answer, so the time spent finding the dialog does not count. The
        // unsigned subtraction below stays right even if the tick count wraps to zero in between.
        DWORD dwYes = GetTickCount();
        PressButton(ask.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.process.Wait(10000));
        EXPECT_LT(GetTickCount() - dwYes, c.dwWithinMs);
        EXPECT_TRUE(WindowsOf(wizard.process.Id()).empty());
        EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
        for (const std::wstring& file : ListFiles(s.InstallPath(L"\\update"))) {
            EXPECT_NE(0u, file.rfind(L"\\update\\download", 0)) << "a temporary file is left";
            EXPECT_NE(0u, file.rfind(L"\\update\\form", 0)) << "a temporary file is left";
        }
        // Counted after the process has ended. A request arriving within the next 300 ms would
        // mean that something goes on downloading without the wizard.
        const size_t nAsked = s.Requests().size();
        Sleep(300);
        EXPECT_EQ(nAsked, s.Requests().size()) << "nothing is asked for once the wizard has gone";
    }
}
