// The check unit in-process, without any window, against the loopback test
// server: its outcome for each kind of list, what it tells its observer, and
// a stop at any point of its run.
#include "UpdateCheck.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace testsupport;

namespace {
// Points the check at the scenario's server and install folder, with the staging folder inside the
// latter. The installed version is 1.0.0, so an offer of 1.1.0 is newer and one of 1.0.0 is not.
// The tests change the returned copy before they run the check, so a value set here is a starting
// point that a case may replace.
CheckSettings SettingsFor(const UpdateScenario& s)
{
    CheckSettings settings;
    settings.strBaseURL = s.Server().HttpUrl().c_str();
    settings.strInstallFolder = s.Install().c_str();
    settings.strStagingFolder = (s.Install() + L"\\update").c_str();
    settings.strInstalledVersion = L"1.0.0";
    return settings;
}

// What the check told, in order; a run of progress reports counts once.
struct RecordingObserver : ICheckObserver {
    // Every name ends with a space, so a whole run compares as one string, such as "downloading
    // progress analyzing ".
    std::string events;
    // Runs on the thread that runs the check, inside the observer call. Empty unless a test sets
    // it, which is why it is tested before it is called.
    std::function<void()> onDownloading;
    void OnDownloadingList() override
    {
        events += "downloading ";
        if (onDownloading) onDownloading();
    }
    void OnListProgress(int, DWORD) override
    {
        // How many progress reports come depends on how the list arrives, so a report right after
        // another adds nothing. The length test must stay first: with fewer than 9 characters the
        // subtraction would wrap around and compare would throw.
        if (events.size() < 9 || events.compare(events.size() - 9, 9, "progress ") != 0) events += "progress ";
    }
    void OnAnalyzingList() override { events += "analyzing "; }
};

// Walks the tree recursively. A container adds nothing for itself, only what lies beneath it, so a
// container root that holds one file gives 1.
int FileItemCount(const UpdateItem& item)
{
    int nFiles = item.IsContainer() ? 0 : 1;
    for (const UpdateItem* pSub : item.m_subItems) nFiles += FileItemCount(*pSub);
    return nFiles;
}

// One file differs from the installed copy and one matches it. The contents do not depend on the
// version passed, so two calls with different versions differ only in the version the list names.
void OfferChangedFile(const UpdateScenario& s, const std::string& version)
{
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Installed(L"\\same.dll", "same");
    s.Offer(version, { "Faster brushes" }, { { L"\\quillora.dat", "1.1.0 data" }, { L"\\same.dll", "same" } });
}
}

TEST(UpdateCheck, OutcomeOfEachKindOfList)
{
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas can capture nothing and get the scenario and
        // the settings as parameters.
        void (*prepare)(const UpdateScenario&, CheckSettings&);
        CheckOutcome nExpected;
        int nFilesToDownload;    // after the wizard's prune
        const char* events;
    } cases[] = {
        { "a newer version with one changed file", [](const UpdateScenario& s, CheckSettings&) { OfferChangedFile(s, "1.1.0"); },
          CheckUpdateOffered, 1, "downloading progress analyzing " },
        { "the installed version again", [](const UpdateScenario& s, CheckSettings&) { OfferChangedFile(s, "1.0.0"); },
          CheckNoUpdate, 1, "downloading progress analyzing " },
        { "a newer version whose files all match", [](const UpdateScenario& s, CheckSettings&) {
              s.Installed(L"\\same.dll", "same");
              s.Offer("1.1.0", {}, { { L"\\same.dll", "same" } });
          }, CheckNoUpdate, 0, "downloading progress analyzing " },
        { "no list on the server (404)", [](const UpdateScenario&, CheckSettings&) {}, CheckConnectFailed, 0, "" },
        { "an unreachable server", [](const UpdateScenario& s, CheckSettings& settings) {
              OfferChangedFile(s, "1.1.0");
              // Replaces the address of the test server, where the offer stays in place: the
              // outcome then comes from the connection and not from a missing list.
              settings.strBaseURL = L"http://127.0.0.1:1/";
          }, CheckConnectFailed, 0, "" },
        { "a broken list", [](const UpdateScenario& s, CheckSettings&) { s.ServeList("<update version=\"9.0.0\"><item>"); },
          CheckListFailed, 0, "downloading progress analyzing " },
        { "a list that stalls past the time-out", [](const UpdateScenario& s, CheckSettings&) {
              // 4096 of the 5000 bytes arrive before the pause of 8 s. That is enough for a
              // progress report, so the expected events end after "progress " and the analysis
              // must not begin.
              s.ServeList(std::string(5000, ' '));
              s.Server().WriteRules(R"({"updatelist.xml": {"stall_ms": 8000, "after_bytes": 4096}})");
          }, CheckDownloadFailed, 0, "downloading progress " },
        { "keys set and no signature beside the list", [](const UpdateScenario& s, CheckSettings& settings) {
              // The same offer gives an update in the first case. With a key set it must end
              // before "analyzing ", that is, before the list's content is looked at.
              OfferChangedFile(s, "1.1.0");
              settings.listKeys.push_back(L"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE");
          }, CheckListUntrusted, 0, "downloading progress " },
    };
    for (const Case& c : cases) {
        for (CheckDepth nDepth : { CheckForDownload, CheckForAnswer }) {
            SCOPED_TRACE(std::string(c.what) + (nDepth == CheckForDownload ? ", for the wizard" : ", for /check"));
            // A new scenario for both depths, so that files and requests of one run cannot
            // influence the next.
            UpdateScenario s;
            CheckSettings settings = SettingsFor(s);
            // Comes after SettingsFor because some cases overwrite what that function filled in.
            c.prepare(s, settings);
            CWorkerLink link;
            RecordingObserver observer;
            CheckResult result;
            // Run works on this thread and has filled the result when it returns, so no waiting is
            // needed here.
            CUpdateCheck(link, settings, nDepth).Run(observer, result);
            EXPECT_EQ(c.nExpected, result.nOutcome);
            EXPECT_EQ(c.events, observer.events);
            // The tree, the version and the features are compared only where an update is offered
            // to the wizard. The shallower depth is held to its outcome and its events.
            if (nDepth == CheckForDownload && c.nExpected == CheckUpdateOffered) {
                EXPECT_EQ(c.nFilesToDownload, FileItemCount(result.root));
                EXPECT_EQ(CString(L"1.1.0"), result.strVersion);
                ASSERT_EQ(1u, result.features.size());
                EXPECT_EQ(CString(L"Faster brushes"), result.features[0]);
            }
        }
    }
}

TEST(UpdateCheck, AStopAtAnyPointEndsTheRunAtOnce)
{
    enum StopPoint { BeforeTheRun, WhileTheListArrives };
    for (StopPoint nPoint : { BeforeTheRun, WhileTheListArrives }) {
        SCOPED_TRACE(nPoint == BeforeTheRun ? "before the run" : "while the list arrives");
        UpdateScenario s;
        // The list would take about 10 s; each of its blocks arrives well
        // within the time-out, and a stop ends the transfer after its block.
        s.ServeList("<update version=\"1.1.0\">" + std::string(200000, ' ') + "</update>");
        // 200,000 spaces at 20,000 bytes a second make up the 10 s. A run that read the list to
        // its end would therefore miss the limit of 2000 ms below by far.
        s.Server().WriteRules(R"({"updatelist.xml": {"trickle_bytes_per_s": 20000}})");
        CWorkerLink link;
        // The stop is in place before the worker even checks in, so the run has to notice a stop
        // that came earlier than itself.
        if (nPoint == BeforeTheRun) link.Abandon(nullptr);
        RecordingObserver observer;
        // Atomic because the worker sets it while the test's own thread polls it.
        std::atomic<bool> bStopNow{ false };
        observer.onDownloading = [&] { bStopNow = true; };
        CheckResult result;
        // Counts from here for a stop before the run, and is set again right before the later
        // stop.
        DWORD dwStopped = GetTickCount();
        // The lambda uses the test's locals by reference, so the thread must be joined before they
        // go out of scope. Between here and the join no ASSERT may be used: its early return would
        // destroy a joinable thread, which ends the whole test program.
        std::thread worker([&] {
            link.CheckIn();
            CUpdateCheck(link, SettingsFor(s), CheckForDownload).Run(observer, result);
        });
        if (nPoint == WhileTheListArrives) {
            // Waits up to 200 times 25 ms, 5 s in all, for the worker to report that the download
            // has begun.
            for (int i = 0; i < 200 && !bStopNow; ++i) Sleep(25);
            EXPECT_TRUE(bStopNow);
            Sleep(300);   // well into the list's transfer
            dwStopped = GetTickCount();
            link.Abandon(nullptr);
        }
        // Only after the join may the result and the observer's events be read, since the worker
        // writes both without a lock.
        worker.join();
        EXPECT_EQ(CheckDownloadFailed, result.nOutcome);
        EXPECT_LT(GetTickCount() - dwStopped, 2000u) << "ended soon after the stop";
        EXPECT_EQ(std::string::npos, observer.events.find("analyzing"));
    }
}

TEST(UpdateCheck, PolicyRolloutAndWindowsConditionsOfTheRun)
{
    // Spliced into the update element below. The first case runs Windows 6.2, exactly the minimum,
    // which has to be enough.
    const std::string kTerms = "published=\"2026-12-01\" rollout-days=\"10\" min-windows=\"6.2\"";
    struct Case {
        const char* what;
        void (*adjust)(CheckSettings&);
        // The two differ only in the rollout case, because the rollout is honoured for /check and
        // not for the wizard.
        CheckOutcome nForWizard, nForSilent;
        const char* needsWindows;   // for the wizard
        // False only with updates turned off: that run must end without a single request to the
        // server.
        bool bRequested;
    } cases[] = {
        { "a new enough Windows on its rollout day", [](CheckSettings& s) { s.offer.running = { 6, 2 }; },
          CheckUpdateOffered, CheckUpdateOffered, "", true },
        { "before this install's rollout day", [](CheckSettings& s) {
              s.offer.running = { 10, 0 };
              s.offer.dRolloutNumber = 0.9;
          }, CheckUpdateOffered, CheckNoUpdate, "", true },
        { "an older Windows", [](CheckSettings& s) { s.offer.running = { 6, 1 }; },
          CheckNoUpdate, CheckNoUpdate, "6.2", true },
        { "outside the policy's prefix", [](CheckSettings& s) { s.offer.strTargetVersionPrefix = L"1.0."; },
          CheckNoUpdate, CheckNoUpdate, "", true },
        { "updates turned off", [](CheckSettings& s) { s.bUpdatesDisabled = true; },
          CheckTurnedOff, CheckTurnedOff, "", false },
    };
    for (const Case& c : cases) {
        for (CheckDepth nDepth : { CheckForDownload, CheckForAnswer }) {
            const bool bWizard = nDepth == CheckForDownload;
            SCOPED_TRACE(std::string(c.what) + (bWizard ? ", for the wizard" : ", for /check"));
            UpdateScenario s;
            s.Installed(L"\\quillora.dat", "1.0.0 data");
            s.Offer("1.1.0", {}, { { L"\\quillora.dat", "1.1.0 data" } });
            std::string list = UpdateListXml("1.1.0", {}, { { L"\\quillora.dat", "1.1.0 data" } });
            // Puts the terms in front of the attributes already there; 8 is the length of "<update
            // ". The list has to contain that text, since replace throws if find returns npos.
            list.replace(list.find("<update "), 8, "<update " + kTerms + " ");
            s.ServeList(list);
            CheckSettings settings = SettingsFor(s);
            settings.offer.bHonourRollout = !bWizard;
            // From 1 to 6 December are 5 days, half of the rollout. The number 0.2 lies below that
            // half and is let through, while the 0.9 of the second case is still held back.
            settings.offer.nToday = 20261206;   // day 5 of 10
            settings.offer.dRolloutNumber = 0.2;
            // Must follow the defaults above, or the 0.9 of the rollout case would be overwritten
            // with 0.2.
            c.adjust(settings);
            CWorkerLink link;
            ICheckObserver quiet;
            CheckResult result;
            CUpdateCheck(link, settings, nDepth).Run(quiet, result);
            EXPECT_EQ(bWizard ? c.nForWizard : c.nForSilent, result.nOutcome);
            if (bWizard) {
                EXPECT_EQ(CString(Utf8ToWide(c.needsWindows)), result.strNeedsWindows);
            }
            EXPECT_EQ(c.bRequested, !s.Requests().empty());
        }
    }
}

// Held at the 1.1 line by the policy while the server's list offers 1.2.0:
// the line's own list decides, and its files lie in the line's folder.
TEST(UpdateCheck, AnInstallHeldAtALineReadsThatLinesList)
{
    enum Line { NoLineList, LineAt, Unreadable };
    struct Case {
        const char* what;
        const wchar_t* prefix;
        Line nLine;
        // The installed version is 1.1.0 here, so 1.1.1 is newer, 1.1.0 is not, and 1.3.0 is newer
        // but outside the prefix.
        const char* lineVersion;
        // The installed file holds "1.1.0 data". A line release 1.1.1 with that same content has
        // nothing to fetch and gives no update, whereas "1.1.1 data" with line version 1.1.0 shows
        // that changed content alone is not enough.
        const char* lineData;     // quillora.dat of the line's release
        CheckOutcome nExpected;
        const char* version;      // of the result
        bool bFromLine;           // its files lie in the line's folder
        // Filled only where the line's own list was read and left nothing to install. It stays
        // empty when the server has no line list, or when that list offers a release of another
        // line.
        const wchar_t* heldAt;
        // False where the prefix already admits 1.2.0, and for "1.1.0.", whose three parts do not
        // name a line.
        bool bLineRequested;
    } cases[] = {
        { "the line offers a newer release", L"1.1.", LineAt, "1.1.1", "1.1.1 data", CheckUpdateOffered, "1.1.1", true,
          L"", true },
        { "the prefix without its dot holds to the same line", L"1.1", LineAt, "1.1.1", "1.1.1 data",
          CheckUpdateOffered, "1.1.1", true, L"", true },
        { "the line has nothing newer", L"1.1.", LineAt, "1.1.0", "1.1.1 data", CheckNoUpdate, "1.1.0", true, L"1.1",
          true },
        { "the line's newer release is installed already", L"1.1.", LineAt, "1.1.1", "1.1.0 data", CheckNoUpdate,
          "1.1.1", true, L"1.1", true },
        { "a server that keeps no line lists", L"1.1.", NoLineList, "", "", CheckNoUpdate, "1.2.0", false, L"", true },
        { "a line list that cannot be read", L"1.1.", Unreadable, "", "", CheckListFailed, "", true, L"", true },
        { "a line list offering a release of another line", L"1.1.", LineAt, "1.3.0", "1.3.0 data", CheckNoUpdate,
          "1.3.0", true, L"", true },
        { "the list within the prefix", L"1.2.", LineAt, "1.1.1", "1.1.1 data", CheckUpdateOffered, "1.2.0", false,
          L"", false },
        { "a prefix that names no line of two parts", L"1.1.0.", LineAt, "1.1.1", "1.1.1 data", CheckNoUpdate, "1.2.0",
          false, L"", false },
    };
    for (const Case& c : cases) {
        for (CheckDepth nDepth : { CheckForDownload, CheckForAnswer }) {
            SCOPED_TRACE(std::string(c.what) + (nDepth == CheckForDownload ? ", for the wizard" : ", for /check"));
            UpdateScenario s;
            s.Installed(L"\\quillora.dat", "1.1.0 data");
            s.Offer("1.2.0", {}, { { L"\\quillora.dat", "1.2.0 data" } });
            if (c.nLine == LineAt) {
                s.Server().WriteFile(L"lines/1.1/quillora.dat", c.lineData);
                s.Server().WriteFile(L"lines/1.1/updatelist.xml",
                                     UpdateListXml(c.lineVersion, {}, { { L"\\quillora.dat", c.lineData } }));
            }
            if (c.nLine == Unreadable) s.Server().WriteFile(L"lines/1.1/updatelist.xml", "<update version=\"1.1.1\">");
            CheckSettings settings = SettingsFor(s);
            settings.strInstalledVersion = L"1.1.0";
            settings.offer.strTargetVersionPrefix = c.prefix;
            CWorkerLink link;
            ICheckObserver quiet;
            CheckResult result;
            CUpdateCheck(link, settings, nDepth).Run(quiet, result);
            EXPECT_EQ(c.nExpected, result.nOutcome);
            bool bLineRequested = false;
            for (const std::string& path : s.Requests()) bLineRequested |= path == "/lines/1.1/updatelist.xml";
            EXPECT_EQ(c.bLineRequested, bLineRequested);
            // This case has no version or folder to compare, so its checks end with the outcome
            // and the request.
            if (c.nExpected == CheckListFailed) continue;
            EXPECT_EQ(CString(Utf8ToWide(c.version)), result.strVersion);
            EXPECT_EQ(settings.strBaseURL + (c.bFromLine ? L"lines/1.1/" : L""), result.strFilesBaseURL);
            EXPECT_EQ(CString(c.heldAt), result.strHeldAtLine);
        }
    }
}
