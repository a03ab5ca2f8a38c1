// The update check: "Updater.exe /check" and the wizard's check page, against
// the loopback test server.
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <commctrl.h>
#include <cstdio>
#include <prsht.h>

using namespace testsupport;

namespace {
// Two more than the five feature lines that the check page is tested for.
const std::vector<std::string> kSevenFeatures = { "Faster brushes", "Layer groups", "Pressure curves",
                                                  "Dark theme", "PNG export", "Sixth line", "Seventh line" };

// A scenario with one installed file changed in the offered release.
void OfferChangedFile(const UpdateScenario& s, const std::string& version, const std::vector<std::string>& features = {})
{
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Installed(L"\\same.dll", "same");
    s.Offer(version, features, { { L"\\quillora.dat", "1.1.0 data" }, { L"\\same.dll", "same" } });
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char can hold. Used to write a fingerprint's hex digits as capitals.
std::string Upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// An item path whose staged copy (install folder, "\\update", the path)
// is one character past the system's path limit; each name fits.
std::wstring TooLongFor(const std::wstring& install)
{
    // MAX_PATH is 260 and counts the closing null, so 259 characters fit. With an install folder
    // of 40 characters the path gets 260 - 40 - 7 = 213, and the staged copy has 260. The install
    // folder must stay below 151 characters, or nothing is left for the file name and the unsigned
    // subtraction can wrap around.
    const size_t nLength = MAX_PATH - install.size() - 7;
    // Two names of moderate length instead of one, so that the whole path is what exceeds a limit
    // and not a single name.
    const std::wstring folder = L"\\" + std::wstring(100, L'd');
    return folder + L"\\" + std::wstring(nLength - folder.size() - 1, L'n');
}

// A list of 200,000 top-level file items, none of them installed.
std::string TwoHundredThousandItems()
{
    // Computed once, as all the items share it. At about 127 bytes an item the list comes to
    // roughly 25 MB. It is served without the files it names, which is enough for tests that stop
    // at the check.
    const std::string fingerprint = Sha1Hex("not installed");
    std::string xml = "<update version=\"1.1.0\">";
    for (int i = 0; i < 200000; ++i) {
        xml += "<item><path>\\plugins\\f" + std::to_string(i) + ".dll</path><size>1</size><fingerprint>" + fingerprint +
               "</fingerprint></item>";
    }
    return xml + "</update>";
}

struct SilentRun {
    // Still STILL_ACTIVE if the process had not ended after 30 s, so a run that hangs fails the
    // comparison with 0 or 1.
    DWORD dwExitCode;
    DWORD dwMilliseconds;
    bool bWindowSeen;
};

// Starts the updater with /check and polls it in steps of 50 ms, looking for windows of that
// process after each step that finds it running. The time is measured from just before the start,
// so it includes the start of the process.
SilentRun RunSilentCheck(const UpdateScenario& s)
{
    DWORD dwStart = GetTickCount();
    Process p(s.Updater(), L"/check", s.Install());
    bool bWindowSeen = false;
    DWORD dwExit = STILL_ACTIVE;
    while ((dwExit = p.Wait(50)) == STILL_ACTIVE && GetTickCount() - dwStart < 30000) {
        if (!WindowsOf(p.Id()).empty()) bWindowSeen = true;
    }
    return { dwExit, GetTickCount() - dwStart, bWindowSeen };
}

// The wizard, moved on to its check page, once the check has an outcome.
struct CheckPageRun {
    Process process;
    // This and the page stay null if the wizard or its second page does not appear. A constructor
    // cannot use ASSERT, so the tests check hPage themselves before they go on.
    HWND hSheet = nullptr;
    HWND hPage = nullptr;
    explicit CheckPageRun(const UpdateScenario& s) : process(s.Updater(), L"", s.Install())
    {
        hSheet = WaitForWizard(process.Id());
        if (!hSheet) return;
        PressWizardButton(hSheet, PSBTN_NEXT);
        // Pages count from 0, so 1 is the page after the first, reached by the press of Next.
        if (WaitForPage(hSheet, 1)) hPage = CurrentPage(hSheet);
    }
    std::wstring Status() const { return ControlText(hPage, 1005); }
    // Waits until the status line leaves the connecting, downloading and
    // analysing states.
    std::wstring FinalStatus() const
    {
        // Ends on the two texts of a check that succeeded. A failed check leaves an earlier text
        // in place, and this would then wait the full 120 s; the test of failures therefore reads
        // Status instead.
        WaitUntil([&] {
            const std::wstring status = Status();
            return status.rfind(L"New version: ", 0) == 0 || status == L"No new version";
        }, 120000);
        return Status();
    }
};
}

TEST(SilentCheck, AnswersThroughItsExitCodeAndShowsNothing)
{
    struct Case {
        const char* what;
        void (*prepare)(const UpdateScenario&);
        // 1 stands for an update on offer; the failures in this table answer 0, just like "nothing
        // new".
        DWORD dwExpected;
    } cases[] = {
        { "a newer version with one changed file", [](const UpdateScenario& s) { OfferChangedFile(s, "1.1.0"); }, 1 },
        { "the installed version again", [](const UpdateScenario& s) { OfferChangedFile(s, "1.0.0"); }, 0 },
        { "a newer version whose files all match", [](const UpdateScenario& s) {
              s.Installed(L"\\same.dll", "same");
              s.Offer("1.1.0", {}, { { L"\\same.dll", "same" } });
          }, 0 },
        { "no list on the server (404)", [](const UpdateScenario&) {}, 0 },
        { "a broken list", [](const UpdateScenario& s) { s.ServeList("<update version=\"9.0.0\"><item>"); }, 0 },
        { "a version holding a line break for the settings file", [](const UpdateScenario& s) {
              // The reference &#10; becomes a real line feed when the list is parsed. The file has
              // changed, so the answer would be 1 if such a version were accepted.
              s.Installed(L"\\quillora.dat", "1.0.0 data");
              s.Offer("1.1.0&#10;update-cache=x", {}, { { L"\\quillora.dat", "1.1.0 data" } });
          }, 0 },
        { "unchanged files listed with capital digits", [](const UpdateScenario& s) {
              // The content is the same and only the case of its fingerprint differs. A comparison
              // that minded the case would take the file for changed and answer 1.
              s.Installed(L"\\same.dll", "same");
              s.Offer("1.1.0", {}, { { L"\\same.dll", "same", Upper(Sha1Hex("same")) } });
          }, 0 },
        { "the only new file under the staging folder's name", [](const UpdateScenario& s) {
              // Nothing is installed at that path, so anywhere else the file would count as new.
              // The 0 shows that paths within the staging folder are left out.
              s.Installed(L"\\same.dll", "same");
              s.Offer("1.1.0", {}, { { L"\\same.dll", "same" }, { L"\\update\\new.dll", "new" } });
          }, 0 },
        { "the only new file too long for the install folder", [](const UpdateScenario& s) {
              s.Installed(L"\\same.dll", "same");
              // Serves the bare list instead of an offer, so the test does not have to create a
              // file under the overlong path.
              s.ServeList(UpdateListXml("1.1.0", {}, { { L"\\same.dll", "same" }, { TooLongFor(s.Install()), "new" } }));
          }, 0 },
        { "a newer version, the changed file listed last", [](const UpdateScenario& s) {
              // Two matching files come first, so the answer 1 needs a comparison that goes on to
              // the third.
              s.Installed(L"\\a.dll", "a");
              s.Installed(L"\\b.dll", "b");
              s.Installed(L"\\c.dll", "old");
              s.Offer("1.1.0", {}, { { L"\\a.dll", "a" }, { L"\\b.dll", "b" }, { L"\\c.dll", "new" } });
          }, 1 },
        { "an unreachable server", [](const UpdateScenario& s) {
              OfferChangedFile(s, "1.1.0");
              WriteIni(s.Install(), L"UpdateURL", L"http://127.0.0.1:1/");
          }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        c.prepare(s);
        SilentRun run = RunSilentCheck(s);
        EXPECT_EQ(c.dwExpected, run.dwExitCode);
        EXPECT_FALSE(run.bWindowSeen);
    }
}

TEST(SilentCheck, ItsLogNamesTheRequestItsStatusAndTheAnswer)
{
    // Nothing is offered, so the request for the list gets the 404 that the log lines below name.
    UpdateScenario s;
    SilentRun run = RunSilentCheck(s);
    EXPECT_EQ(0u, run.dwExitCode);
    // Read after the process has ended, when it can add nothing more to the log.
    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    const std::string url = Utf8(s.Server().HttpUrl(L"updatelist.xml"));
    EXPECT_NE(std::string::npos, log.find("start: /check, version 1.0.0, base URL " + Utf8(s.Server().HttpUrl()))) << log;
    // The line end is part of the search, so nothing may follow the status on that line.
    EXPECT_NE(std::string::npos, log.find("GET " + url + ": status 404\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find("check: the server answered 404: it has no file at that URL\r\n")) << log;
    EXPECT_NE(std::string::npos, log.find("end: /check answers 0")) << log;
}

TEST(SilentCheck, ItsLogPointsAtWhatTheServerOrItsSettingsGotWrong)
{
    struct Case {
        const char* what;
        void (*prepare)(const UpdateScenario&);
        std::vector<std::string> lines;   // in this order
        // Guards against a misleading line: no hint about the base URL when it ends with "/", and
        // no status when no answer arrived.
        const char* absent;               // a line that must not be there, or null
    } cases[] = {
        { "a base URL without its trailing \"/\"", [](const UpdateScenario& s) {
              OfferChangedFile(s, "1.1.0");
              // The list's name is appended as it is, so "update/en" leads to a request for
              // "update/enupdatelist.xml". The hint in the log has to explain that joined name.
              WriteIni(s.Install(), L"UpdateURL", s.Server().HttpUrl(L"update/en").c_str());
          }, { "enupdatelist.xml: status 404", "check: hint: the base URL does not end with \"/\", so the list was asked for as ",
               "enupdatelist.xml; end UpdateURL with \"/\"", "check: the server answered 404: it has no file at that URL" },
          nullptr },
        { "no list behind a base URL that ends with \"/\"", [](const UpdateScenario&) {},
          { "updatelist.xml: status 404", "check: the server answered 404: it has no file at that URL" }, "hint:" },
        { "a server that refuses the request", [](const UpdateScenario& s) {
              OfferChangedFile(s, "1.1.0");
              s.Server().WriteRules(R"({"updatelist.xml": {"status": 400}})");
          }, { "updatelist.xml: status 400", "check: the server answered 400: it refused the request as malformed" },
          "cannot be reached" },
        { "nothing listening at the base URL", [](const UpdateScenario& s) {
              WriteIni(s.Install(), L"UpdateURL", L"http://127.0.0.1:1/");
          }, { "updatelist.xml: HttpSendRequestW failed with error 12029 (the server cannot be reached: the connection was refused)",
               "check: the server cannot be reached: the connection was refused (error 12029)" }, "status" },
        { "a list the server compresses", [](const UpdateScenario& s) {
              OfferChangedFile(s, "1.1.0");
              s.Server().WriteRules(R"({"updatelist.xml": {"headers": {"Content-Encoding": "gzip"}}})");
          }, { "updatelist.xml: status 200", "check: the list was sent with Content-Encoding: gzip (the server compresses it" },
          nullptr },
        { "a list sent as it is", [](const UpdateScenario& s) { OfferChangedFile(s, "1.1.0"); },
          { "updatelist.xml: status 200", "check: an update offered" }, "Content-Encoding" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        c.prepare(s);
        RunSilentCheck(s);
        const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
        size_t nAt = 0;
        for (const std::string& line : c.lines) {
            // Starts at the previous match, which enforces the order. Two fragments may still come
            // from one log line, as those of the hint do.
            nAt = log.find(line, nAt);
            // ASSERT and not EXPECT: after a miss the position is npos, and no later search could
            // succeed.
            ASSERT_NE(std::string::npos, nAt) << line << "\n" << log;
        }
        if (c.absent) {
            EXPECT_EQ(std::string::npos, log.find(c.absent)) << log;
        }
    }
}

TEST(SilentCheck, AWorkerPastTenSecondsAnswersZeroSoonAfter)
{
    UpdateScenario s;
    OfferChangedFile(s, "1.1.0");
    // The list arrives so slowly that the check needs about 20 s; every read
    // still gets data well within the 3000 ms time-out.
    s.Server().WriteRules(R"({"updatelist.xml": {"trickle_bytes_per_s": 40}})");
    SilentRun run = RunSilentCheck(s);
    EXPECT_EQ(0u, run.dwExitCode);
    // The lower bound proves that the run waited for its 10 s deadline and did not fail earlier;
    // the upper one leaves 3 s for starting and ending the process.
    EXPECT_GE(run.dwMilliseconds, 10000u);
    EXPECT_LT(run.dwMilliseconds, 13000u);
    EXPECT_FALSE(run.bWindowSeen);
}

TEST(SilentCheck, AListOfTwoHundredThousandItemsAnswersInTime)
{
    // How fast such a list is read is for the benchmarks: on a quiet machine
    // well within the time; on a machine loaded past it, the answer is the
    // deadline's. Either way it comes in time, and it is never a failure to
    // read the list.
    UpdateScenario s;
    s.ServeList(TwoHundredThousandItems());
    SilentRun run = RunSilentCheck(s);
    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    // The log tells which of the two allowed endings this was, and the expected exit code follows
    // from it: 0 from the deadline, 1 from the list.
    const bool bDeadline = log.find("check: no answer within 10000 ms") != std::string::npos;
    EXPECT_EQ(bDeadline ? 0u : 1u, run.dwExitCode) << "answered after " << run.dwMilliseconds << " ms";
    EXPECT_LT(run.dwMilliseconds, 13000u) << "its answer is due within 10 s";
    EXPECT_EQ(std::string::npos, log.find("check: the list cannot be read")) << log;
    if (bDeadline) std::printf("the machine was too busy to read the list in 10 s; the deadline answered\n");
}

TEST(CheckPage, AListOfTwoHundredThousandItemsLeavesNoProcessWhenTheWizardCloses)
{
    UpdateScenario s;
    s.ServeList(TwoHundredThousandItems());
    // Closed while the worker reads the list, and again once it has handed
    // the tree over.
    for (bool bWhileReading : { true, false }) {
        // Both rounds use the same scenario, because closing the wizard here installs nothing.
        SCOPED_TRACE(bWhileReading ? "closed while the list is read" : "closed after the check");
        CheckPageRun wizard(s);
        ASSERT_TRUE(wizard.hPage);
        if (bWhileReading) {
            // Polls every 25 ms, since this text is replaced once the list is read. The size of
            // the list keeps it up long enough to close the wizard in the middle of the work.
            WaitUntil([&] { return wizard.Status() == L"Analyzing updatelist"; }, 60000, 25);
            ASSERT_EQ(L"Analyzing updatelist", wizard.Status());
        } else {
            ASSERT_EQ(L"New version: 1.1.0", wizard.FinalStatus());
        }
        // Posted and not sent: a sent message would not return while the confirmation box that it
        // opens is up.
        PostMessageW(wizard.hSheet, WM_COMMAND, IDCANCEL, 0);
        MessageDialog ask = WaitForMessageDialog(wizard.process.Id(), L"Confirmation");
        ASSERT_TRUE(ask.hWnd);
        PressButton(ask.hWnd, IDOK);
        // The 3 s must suffice in both rounds, with the worker still reading and with a tree of
        // 200,000 items in memory.
        EXPECT_EQ(0u, wizard.process.Wait(3000)) << "the process ends with its window";
    }
}

TEST(CheckPage, ANewerVersionShowsItAndFiveFeatureLinesWithNextEnabled)
{
    UpdateScenario s;
    OfferChangedFile(s, "1.1.0", kSevenFeatures);
    CheckPageRun wizard(s);
    ASSERT_TRUE(wizard.hPage);
    EXPECT_EQ(L"New version: 1.1.0", wizard.FinalStatus());
    // The feature lines follow the status line; the last one shows last.
    WaitUntil([&] { return IsControlVisible(wizard.hPage, 1011); }, 2000);
    EXPECT_EQ(L"New features: ", ControlText(wizard.hPage, 1013));
    EXPECT_TRUE(IsControlVisible(wizard.hPage, 1013));
    // In the order of the lines on the page. The ids are not consecutive, 1008 is not one of them,
    // so they cannot be computed from the index.
    const int ids[] = { 1006, 1007, 1009, 1010, 1011 };
    for (int i = 0; i < 5; ++i) {
        // Widens character by character, which is right only for ASCII, so the feature texts in
        // kSevenFeatures have to stay ASCII. The page indents them by four spaces.
        EXPECT_EQ(L"    " + std::wstring(kSevenFeatures[i].begin(), kSevenFeatures[i].end()), ControlText(wizard.hPage, ids[i]));
        EXPECT_TRUE(IsControlVisible(wizard.hPage, ids[i]));
    }
    // Next may be enabled a little after the texts appear, so it is polled for up to 1 s before it
    // is tested.
    WaitUntil([&] { return IsControlEnabled(wizard.hSheet, kWizNext); }, 1000, 20);
    EXPECT_TRUE(IsControlEnabled(wizard.hSheet, kWizNext));
    Sleep(500);  // let the page repaint what the worker changed
    // Kept for looking at; the test compares nothing with it.
    Screenshot::OfWindow(wizard.hSheet).Save(L"check-new-version.bmp");
}

TEST(CheckPage, AnAmpersandFromTheListShowsAsItself)
{
    UpdateScenario s;
    // Escaped as the XML needs it: parsed, the texts read "Save & share" and "&&".
    OfferChangedFile(s, "1.1.0", { "Save &amp; share", "&amp;&amp;" });
    CheckPageRun wizard(s);
    ASSERT_TRUE(wizard.hPage);
    EXPECT_EQ(L"New version: 1.1.0", wizard.FinalStatus());
    WaitUntil([&] { return IsControlVisible(wizard.hPage, 1007); }, 2000);
    // A control's text holds its "&" whether or not it is drawn, so this comparison cannot replace
    // the look at the style below.
    EXPECT_EQ(L"    Save & share", ControlText(wizard.hPage, 1006));
    EXPECT_EQ(L"    &&", ControlText(wizard.hPage, 1007));
    // Without SS_NOPREFIX a static takes "&" for a mnemonic and hides it.
    for (int nId : { 1005, 1006, 1007, 1009, 1010, 1011 }) {
        SCOPED_TRACE(nId);
        EXPECT_TRUE(GetWindowLongW(GetDlgItem(wizard.hPage, nId), GWL_STYLE) & SS_NOPREFIX);
    }
    Sleep(300);
    Screenshot::OfWindow(wizard.hSheet).Save(L"check-ampersand.bmp");
}

TEST(CheckPage, NoNewVersionLeavesOnlyFinishAndClosesWithoutAsking)
{
    struct Case { const char* what; std::string version; std::vector<std::string> features; } cases[] = {
        { "the installed version with changed files", "1.0.0", kSevenFeatures },
        { "a newer version whose files all match", "1.1.0", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        s.Installed(L"\\same.dll", "same");
        // Features are passed along with the installed version on purpose: the page must hide them
        // when there is no new version.
        if (c.version == "1.0.0") OfferChangedFile(s, c.version, c.features);
        else s.Offer(c.version, c.features, { { L"\\same.dll", "same" } });
        CheckPageRun wizard(s);
        ASSERT_TRUE(wizard.hPage);
        EXPECT_EQ(L"No new version", wizard.FinalStatus());
        EXPECT_FALSE(IsControlVisible(wizard.hPage, 1013));
        EXPECT_FALSE(IsControlVisible(wizard.hPage, 1006));
        // Finish takes the place of Next, so the test needs both: one visible and the other not.
        WaitUntil([&] { return IsControlVisible(wizard.hSheet, kWizFinish); }, 1000, 20);
        EXPECT_TRUE(IsControlVisible(wizard.hSheet, kWizFinish));
        EXPECT_FALSE(IsControlVisible(wizard.hSheet, kWizNext));
        if (c.version == "1.0.0") Screenshot::OfWindow(wizard.hSheet).Save(L"check-no-new-version.bmp");
        // Cancel now ends the wizard at once.
        PostMessageW(wizard.hSheet, WM_COMMAND, IDCANCEL, 0);
        // No confirmation box is answered here. If one came up, the process would still be waiting
        // for it and the exit code would not be 0.
        EXPECT_EQ(0u, wizard.process.Wait(5000));
    }
}

TEST(CheckPage, FailuresAreReportedAndTheWizardCloses)
{
    struct Case {
        const char* what;
        void (*prepare)(const UpdateScenario&);
        const wchar_t* title;
        // Shows how far the check got: a 404 leaves the connecting text, and a list with the wrong
        // root element fails only during the analysis.
        const wchar_t* status;   // what the status line keeps
    } cases[] = {
        { "404 for the list", [](const UpdateScenario&) {}, L"Can't connect to server!", L"Connecting to server..." },
        { "an unreadable list", [](const UpdateScenario& s) { s.ServeList("<updates version=\"2.0.0\"/>"); },
          L"Can't download file!", L"Analyzing updatelist" },
        // 4096 of 5000 bytes arrive, then nothing past the time-out: one dot
        // for each block that passes the next tenth of the declared length.
        { "a list that stalls", [](const UpdateScenario& s) {
              // The 4096 bytes are 81 percent of the list, yet four dots are expected and not
              // eight: a block that crosses several tenths adds one dot.
              s.ServeList(std::string(5000, ' '));
              s.Server().WriteRules(R"({"updatelist.xml": {"stall_ms": 8000, "after_bytes": 4096}})");
          }, L"Can't download file!", L"Downloading updatelist ...." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        c.prepare(s);
        CheckPageRun wizard(s);
        ASSERT_TRUE(wizard.hPage);
        // 15 s leave room for the stalled list, whose error comes only once the time-out has run
        // out.
        MessageDialog error = WaitForMessageDialog(wizard.process.Id(), L"Error", 15000);
        ASSERT_TRUE(error.hWnd);
        EXPECT_EQ(c.title, error.title);
        // Has to be read while the error box is open, because confirming it closes the wizard
        // together with the page.
        EXPECT_EQ(c.status, wizard.Status());
        PressButton(error.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.process.Wait(5000)) << "closes without asking";
    }
}
