// The user's control over updates through the runs: a version skipped on the
// check page, which "/check" and "/download" then pass over and the wizard
// still offers; an important update, which nothing holds back; and the
// check schedule, whose clock the test sets through the time it records.
#include "ControlRuns.h"
#include "Publish.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <prsht.h>
#include <algorithm>

using namespace testsupport;
using namespace controls;

namespace {
DWORD RunDownload(const UpdateScenario& s)
{
    return RunProgram(s.Updater(), L"/download", s.Install(), 60000);
}

void OfferVersion(const UpdateScenario& s, const std::string& version, const std::string& attributes = std::string())
{
    const std::vector<OfferedFile> files = { { L"\\quillora.dat", version + " data" } };
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Offer(version, { "Faster brushes" }, files);
    s.ServeList(WithRootAttributes(UpdateListXml(version, { "Faster brushes" }, files), attributes));
}

size_t ListRequests(const UpdateScenario& s)
{
    const std::vector<std::string> requests = s.Requests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [](const std::string& path) {
        return path.find("updatelist.xml") != std::string::npos && path.find(".sig") == std::string::npos;
    }));
}

long long Now()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER n;
    n.LowPart = now.dwLowDateTime;
    n.HighPart = now.dwHighDateTime;
    return static_cast<long long>((n.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

void WriteCount(const UpdateScenario& s, const wchar_t* pszKey, long long nValue)
{
    WriteIni(s.Install(), pszKey, std::to_wstring(nValue).c_str());
}

long long ReadCount(const UpdateScenario& s, const wchar_t* pszKey)
{
    const std::wstring text = s.Setting(pszKey);
    if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return -1;
    return std::stoll(text);
}

// Days ago as the list's "published".
std::string DayZeroRollout()
{
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    char sz[64];
    wsprintfA(sz, "published=\"%04u-%02u-%02u\" rollout-days=\"10\"", now.wYear, now.wMonth, now.wDay);
    return sz;
}
}

TEST(SkipVersion, TheButtonRecordsTheVersionTheSilentRunsPassItOverTheWizardStillOffersIt)
{
    UpdateScenario s;
    OfferVersion(s, "1.1.0");
    const OfferSeen first = SeeOffer(s, BySkipping);
    EXPECT_EQ(L"New version: 1.1.0", first.status);
    EXPECT_TRUE(first.bSkipButton);
    EXPECT_EQ(L"", first.notice) << "a plain update carries no notice";
    EXPECT_EQ(0u, first.dwExitCode) << "the button closes the wizard";
    EXPECT_EQ(L"1.1.0", s.Setting(L"skipped-version"));
    EXPECT_NE(std::string::npos, Log(s).find("wizard: the user skips version 1.1.0")) << Log(s);

    EXPECT_EQ(0u, RunCheck(s));
    EXPECT_NE(std::string::npos, Log(s).find("check: the version 1.1.0 is skipped (skipped-version 1.1.0); it is not offered"))
        << Log(s);
    EXPECT_EQ(0u, RunDownload(s));
    EXPECT_TRUE(s.Setting(L"update-cache") == L"" || s.Setting(L"update-cache") == L"<absent>") << "nothing staged";

    const OfferSeen again = SeeOffer(s, ByCancel);
    EXPECT_EQ(L"New version: 1.1.0", again.status) << "the user opened the wizard: it still offers the version";
    EXPECT_TRUE(again.bSkipButton);

    // A higher version is offered again by every run.
    OfferVersion(s, "1.1.1");
    EXPECT_EQ(1u, RunCheck(s));
    EXPECT_EQ(1u, RunDownload(s));
    EXPECT_EQ(L"1.1.1", s.Setting(L"version"));
}

TEST(ImportantUpdate, NeitherTheRolloutsFirstDayNorASkippedVersionHoldsItBack)
{
    struct Case { const char* what; std::string attributes; bool bImportant; } cases[] = {
        { "a plain update", "", false },
        { "important", "important=\"yes\"", true },
        { "required below a version above the installed one", "required-below=\"1.0.5\"", true },
        { "required below the installed version", "required-below=\"1.0.0\"", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        // Day 0 of the rollout, for the last install of it, which skipped the version.
        OfferVersion(s, "1.1.0", DayZeroRollout() + (c.attributes.empty() ? "" : " " + c.attributes));
        WriteIni(s.Install(), L"rollout-number", L"0.999999");
        WriteIni(s.Install(), L"skipped-version", L"1.1.0");
        EXPECT_EQ(c.bImportant ? 1u : 0u, RunCheck(s));
        if (c.bImportant) {
            EXPECT_NE(std::string::npos, Log(s).find("the update is important: offered at once, and not skippable")) << Log(s);
        }
        const OfferSeen seen = SeeOffer(s, BySkipping);
        EXPECT_EQ(L"New version: 1.1.0", seen.status);
        EXPECT_EQ(!c.bImportant, seen.bSkipButton) << "an important update cannot be skipped";
        EXPECT_EQ(c.bImportant ? L"This update is important." : L"", seen.notice);
        if (c.bImportant) {
            EXPECT_EQ(L"1.1.0", s.Setting(L"skipped-version"));
            EXPECT_EQ(1u, RunDownload(s));
            EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
        } else {
            EXPECT_EQ(0u, RunDownload(s));
        }
    }
}

TEST(CheckSchedule, CheckAsksOncePerIntervalAndItsDelayTheWizardAlways)
{
    UpdateScenario s;
    OfferVersion(s, "1.1.0");
    WriteIni(s.Install(), L"CheckIntervalHours", L"10");
    const long long kInterval = 10 * 3600, kMaxDelay = 3600;

    // The first ask is remembered with its time, answer, version and the
    // delay of the next interval.
    const long long nBefore = Now();
    EXPECT_EQ(1u, RunCheck(s));
    EXPECT_EQ(1u, ListRequests(s));
    const long long nAsked = ReadCount(s, L"last-check-time");
    EXPECT_GE(nAsked, nBefore);
    EXPECT_LE(nAsked, Now());
    EXPECT_EQ(L"1", s.Setting(L"last-check-answer"));
    EXPECT_EQ(L"1.0.0", s.Setting(L"last-check-version"));
    const long long nDelay = ReadCount(s, L"check-delay-seconds");
    EXPECT_GE(nDelay, 0);
    EXPECT_LE(nDelay, kMaxDelay) << "at most a tenth of the interval";

    // Within the interval nothing is asked, whatever the server now offers;
    // the delay drawn for the interval is kept.
    s.ServeList(UpdateListXml("1.0.0", {}, {}));
    EXPECT_EQ(1u, RunCheck(s));
    EXPECT_EQ(1u, ListRequests(s));
    EXPECT_EQ(nDelay, ReadCount(s, L"check-delay-seconds"));
    EXPECT_NE(std::string::npos, Log(s).find("answers 1 as the server did then, without asking")) << Log(s);
    EXPECT_NE(std::string::npos, Log(s).find("end: /check answers 1 (remembered)")) << Log(s);

    // The wizard always asks.
    EXPECT_EQ(L"No new version", SeeOffer(s, ByCancel).status);
    EXPECT_EQ(2u, ListRequests(s));

    // The clock the test sets, through the time of the last ask and the
    // kept delay: the interval plus the delay decides.
    struct Step { const char* what; long long nAgo; long long nKeptDelay; bool bAsks; } steps[] = {
        { "just before the interval ends", kInterval - 120, 0, false },
        { "the interval passed, within the kept delay", kInterval + 600, 1800, false },
        { "the interval and the kept delay passed", kInterval + 3000, 1800, true },
        { "past the longest delay, whatever is kept", kInterval + kMaxDelay + 120, 0, true },
        { "a kept delay beyond a tenth is drawn anew", kInterval + kMaxDelay + 120, 999999, true },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t nRequests = ListRequests(s);
        WriteCount(s, L"last-check-time", Now() - step.nAgo);
        WriteIni(s.Install(), L"last-check-answer", L"1");
        WriteCount(s, L"check-delay-seconds", step.nKeptDelay);
        EXPECT_EQ(step.bAsks ? 0u : 1u, RunCheck(s)) << "the server offers nothing newer now";
        EXPECT_EQ(nRequests + (step.bAsks ? 1 : 0), ListRequests(s));
        const long long nDrawn = ReadCount(s, L"check-delay-seconds");
        EXPECT_GE(nDrawn, 0);
        EXPECT_LE(nDrawn, kMaxDelay);
        if (!step.bAsks) EXPECT_EQ(step.nKeptDelay, nDrawn) << "kept for its interval";
    }
}

TEST(CheckSchedule, ARememberedNewerVersionIsDroppedOnceTheInstalledVersionChanges)
{
    UpdateScenario s;
    OfferVersion(s, "1.1.0");
    WriteIni(s.Install(), L"CheckIntervalHours", L"24");
    EXPECT_EQ(1u, RunCheck(s));
    EXPECT_EQ(1u, RunCheck(s));
    EXPECT_EQ(1u, ListRequests(s));

    // 1.1.0 is installed since (as "/install" leaves it).
    WriteIni(s.Install(), L"version", L"1.1.0");
    s.Installed(L"\\quillora.dat", "1.1.0 data");
    EXPECT_EQ(0u, RunCheck(s));
    EXPECT_EQ(2u, ListRequests(s));
    EXPECT_NE(std::string::npos,
              Log(s).find("schedule: the remembered answer was for version 1.0.0, the installed one is 1.1.0: dropped"))
        << Log(s);
    EXPECT_EQ(L"0", s.Setting(L"last-check-answer"));
    EXPECT_EQ(L"1.1.0", s.Setting(L"last-check-version"));

    // A skip in the wizard drops what was remembered too.
    OfferVersion(s, "1.2.0");
    WriteIni(s.Install(), L"last-check-answer", L"1");
    SeeOffer(s, BySkipping);
    EXPECT_EQ(L"1.2.0", s.Setting(L"skipped-version"));
    EXPECT_EQ(0u, RunCheck(s)) << "asked again, and 1.2.0 is skipped";

    // A setting that is no number of hours: every /check asks.
    WriteIni(s.Install(), L"CheckIntervalHours", L"ten");
    const size_t nRequests = ListRequests(s);
    RunCheck(s);
    RunCheck(s);
    EXPECT_EQ(nRequests + 2, ListRequests(s));
    EXPECT_NE(std::string::npos, Log(s).find("schedule: the setting CheckIntervalHours \"ten\" is no number of hours")) << Log(s);
}

TEST(PulledBackRelease, ASignedListReturnsInstallsAboveItAnUnsignedOneNever)
{
    UpdateScenario s;
    TempFolder releases(L"pullback");
    const std::wstring release110 = releases / L"1.1.0", release120 = releases / L"1.2.0";
    MakeFolders(release110);
    MakeFolders(release120 + L"\\plugins");
    WriteFile(release110 + L"\\quillora.dat", "1.1.0 data");
    WriteFile(release120 + L"\\quillora.dat", "1.2.0 data");
    WriteFile(release120 + L"\\plugins\\extra.dll", "only in 1.2.0");
    s.Installed(L"\\quillora.dat", "1.2.0 data");
    s.Installed(L"\\plugins\\extra.dll", "only in 1.2.0");
    WriteIni(s.Install(), L"version", L"1.2.0");

    // 1.2.0 broke something: the publisher returns its installs to 1.1.0.
    const std::wstring fixtures = BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\";
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ release120, L"1.2.0", L"--server-folder", s.Server().Path(), L"--sign", fixtures + L"a.pem" },
                               &output))
        << output;
    ASSERT_EQ(0u, RunPublisher({ release110, L"--pull-back-to", L"1.1.0", L"--server-folder", s.Server().Path(), L"--sign",
                                 fixtures + L"a.pem", L"--delta-from", release120 }, &output))
        << output;

    // Taken without a key, the same list is unsigned: it never downgrades.
    EXPECT_EQ(0u, RunCheck(s));
    EXPECT_NE(std::string::npos, Log(s).find("check: the list offers version 1.1.0, below the installed 1.2.0, with "
                                             "downgrade=\"allowed\", but it is not signed: an unsigned list never downgrades"))
        << Log(s);
    EXPECT_EQ(0u, RunDownload(s));
    EXPECT_EQ(L"No new version", SeeOffer(s, ByCancel).status);
    EXPECT_EQ(L"1.2.0", s.Setting(L"version"));

    const std::string key = ReadFile(fixtures + L"a.pub");
    WriteIni(s.Install(), L"ListKey", std::wstring(key.begin(), key.end()).c_str());
    EXPECT_EQ(1u, RunCheck(s));
    EXPECT_NE(std::string::npos, Log(s).find("check: the signed list returns to version 1.1.0 from the installed 1.2.0")) << Log(s);
    const OfferSeen seen = SeeOffer(s, ByCancel);
    EXPECT_EQ(L"New version: 1.1.0", seen.status);
    EXPECT_EQ(L"This returns Quillora to version 1.1.0.", seen.notice);
    EXPECT_TRUE(seen.bSkipButton) << "offered as a normal update";

    // Staged and installed as any update.
    EXPECT_EQ(1u, RunDownload(s));
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install()));
    s.EndQuillora();
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_FALSE(Exists(s.InstallPath(L"\\plugins\\extra.dll"))) << "the file 1.2.0 added leaves with it";
    EXPECT_EQ(0u, RunCheck(s)) << "back at 1.1.0, nothing more to offer";

    // The same signed list, served later to an install of a newer release,
    // sends it nowhere: it names the releases it pulled back.
    WriteIni(s.Install(), L"version", L"1.3.0");
    EXPECT_EQ(0u, RunCheck(s));
    EXPECT_NE(std::string::npos, Log(s).find("check: the signed list offers version 1.1.0, below the installed 1.3.0, with "
                                             "downgrade=\"allowed\", but it pulls back releases up to 1.2.0 only, and "
                                             "1.3.0 is above them: nothing is offered"))
        << Log(s);
}
