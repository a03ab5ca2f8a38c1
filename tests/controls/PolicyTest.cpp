// The machine's policy through "/check", the wizard and "/install": each
// value that takes effect, and values of the wrong type, which change
// nothing. The policy key is the prefix's own and is put back afterwards.
#include "ControlRuns.h"
#include "InstallSupport.h"
#include "MachineRegistry.h"
#include "Publish.h"
#include <gtest/gtest.h>

using namespace testsupport;
using namespace controls;

namespace {
std::wstring Fixture(const std::wstring& name)
{
    return BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\" + name;
}

std::wstring PublicKey(const wchar_t* pszName)
{
    // Widens byte by byte, so the key files have to be plain ASCII.
    const std::string text = ReadFile(Fixture(std::wstring(pszName) + L".pub"));
    return std::wstring(text.begin(), text.end());
}

// The fixtures' signed list, its signature by key a or b, and key a in the
// settings.
void OfferSignedList(const UpdateScenario& s, const wchar_t* pszSignedBy)
{
    // The list and the file it describes are served as the fixtures have them, because a signature
    // covers exact bytes and a list built by the test would not match it. ListKey is key a whoever
    // signed: with "b" the list is trusted only if a policy names key b.
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Server().WriteFile(L"quillora.dat", ReadFile(Fixture(L"quillora.dat")));
    s.ServeList(ReadFile(Fixture(L"list.xml")));
    s.Server().WriteFile(L"updatelist.xml.sig", ReadFile(Fixture(std::wstring(L"list.xml.") + pszSignedBy + L".sig")));
    WriteIni(s.Install(), L"ListKey", PublicKey(L"a").c_str());
}
}

// Turning updates off stops runs that would ask the server, but an update that is already staged
// still goes in.
TEST(MachinePolicy, DisableUpdatesStopsTheCheckAndTheWizardButNotAPendingInstall)
{
    CMachinePolicy policy;
    policy.SetDword(L"DisableUpdates", 1);
    {
        // The inner block ends this scenario before the second one begins; the policy stands
        // outside and holds for both.
        UpdateScenario s;
        OfferChangedFile(s);
        EXPECT_EQ(0u, RunCheck(s));
        // The check has to stop before it contacts the server. An answer of 0 alone would not show
        // that, since a list with nothing new gives 0 as well.
        EXPECT_TRUE(s.Requests().empty()) << "no request at all";
        const std::string log = Log(s);
        EXPECT_NE(std::string::npos, log.find("policy: DisableUpdates 1: updates are turned off")) << log;
        EXPECT_NE(std::string::npos, log.find("end: /check answers 0")) << log;
        EXPECT_EQ(0u, RunProgram(s.Updater(), L"/download", s.Install()));
        EXPECT_TRUE(s.Requests().empty()) << "no request from the background download either";
        EXPECT_NE(std::string::npos, Log(s).find("end: /download answers 0: updates are turned off")) << Log(s);

        // Planted to see whether the wizard clears the staging folder on its way to the notice.
        WriteFile(s.InstallPath(L"\\update\\leftover.txt"), "kept");
        const WizardOutcome wizard = RunWizardCheck(s);
        // The wizard's pages never open; a single notice takes their place, and the exit code is
        // still 0.
        EXPECT_FALSE(wizard.bSheet);
        EXPECT_EQ(L"Notice", wizard.dialogCaption) << "a policy is no error";
        EXPECT_EQ(L"Quillora Update", wizard.dialogTitle);
        EXPECT_EQ(L"Updates are turned off by your administrator.", wizard.dialogContent);
        EXPECT_EQ(0u, wizard.dwExitCode);
        EXPECT_TRUE(s.Requests().empty());
        EXPECT_TRUE(Exists(s.InstallPath(L"\\update\\leftover.txt"))) << "the staging folder is left alone";
    }
    UpdateScenario s;
    // Staged directly instead of through a check, which the policy would stop.
    installtest::StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" } });
    std::wstring message;
    EXPECT_EQ(0u, installtest::RunInstall(s, message));
    EXPECT_EQ(L"", message);
    EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat"))) << "a pending update is still installed";
    // The record of the staged update is emptied once it is installed, so it is not installed
    // again.
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
}

// A ListKey that no list could ever verify keeps updates off: /check asks
// nothing, /download fails, the wizard says why; the log names the policy.
TEST(MachinePolicy, AListKeyThatIsNoP256PublicKeyKeepsUpdatesOffAndSaysSo)
{
    const struct {
        const char* what;
        // A function and not a string, because one row reads its key from a fixture file.
        std::wstring (*key)();
    } cases[] = {
        { "not base64", [] { return std::wstring(L"KEYTEXT"); } },
        { "a key cut short", [] { return PublicKey(L"b").substr(0, 60); } },
        { "a key of another curve (P-384)", [] {
              return std::wstring(L"MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEnwMF+yK7RY716tvxrH9K+1kT9t2rMwh+Id6s/lXBmRPMPcy8Hw6m"
                                  L"Vjj1H3owuBNGsT5XHpQz6U6XWddOGRN190MHygVUgJDMhZCteQtxtaHHGRgRXEqfy/Fdx/7OV8PQ");
          } },
    };
    CMachinePolicy policy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One policy object serves all the cases, so what the case before set has to go first.
        policy.Clear();
        policy.SetText(L"ListKey", c.key());
        UpdateScenario s;
        // Signed by key a, which the settings trust: without the policy this list would be
        // offered. An answer of 0 therefore shows that a bad pin does not fall back to the
        // setting's key.
        OfferSignedList(s, L"a");
        EXPECT_EQ(0u, RunCheck(s));
        EXPECT_TRUE(s.Requests().empty()) << "no request at all";
        const std::string log = Log(s);
        EXPECT_NE(std::string::npos,
                  log.find("the policy's ListKey is not a P-256 public key; updates stay off until it is mended\r\n"))
            << log;
        EXPECT_NE(std::string::npos, log.find("end: /check answers 0")) << log;
        // That sentence belongs to a pin that is in force, and would be untrue of one that cannot
        // be read.
        EXPECT_EQ(std::string::npos, log.find("is the only key that may sign the list")) << log;

        // The background download answers 2 here, as for a failure, where DisableUpdates makes it
        // answer 0.
        EXPECT_EQ(2u, RunProgram(s.Updater(), L"/download", s.Install()));
        EXPECT_TRUE(s.Requests().empty()) << "no request from the background download either";
        EXPECT_NE(std::string::npos, Log(s).find("end: /download answers 2: the policy's ListKey is not a P-256 public key"))
            << Log(s);

        const WizardOutcome wizard = RunWizardCheck(s);
        EXPECT_FALSE(wizard.bSheet);
        EXPECT_EQ(L"Notice", wizard.dialogCaption);
        EXPECT_EQ(L"Quillora Update", wizard.dialogTitle);
        EXPECT_EQ(L"Updates are turned off because the update key set by your administrator is not valid.",
                  wizard.dialogContent);
        EXPECT_EQ(0u, wizard.dwExitCode);
        EXPECT_TRUE(s.Requests().empty());
        EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
    }
}

// Each case prepares a server and a policy, then runs the silent check and the wizard on the same
// install. Values of the wrong type are paired with content that would have changed the result, so
// an unchanged offer shows that they were ignored.
TEST(MachinePolicy, EachValueThroughTheCheckAndTheWizard)
{
    enum Wizard { Offers, NoNewVersion, ListFails };
    struct Case {
        const char* what;
        // Gets the scenario and the policy both, since some cases write settings or server files
        // that only make sense together with the policy's value.
        void (*prepare)(const UpdateScenario&, const CMachinePolicy&);
        DWORD dwCheck;
        Wizard nWizard;
        const char* logged;
    } cases[] = {
        { "no policy", [](const UpdateScenario& s, const CMachinePolicy&) { OfferChangedFile(s); }, 1, Offers, "" },
        { "UpdateURL replaces the setting", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferChangedFile(s);
              p.SetText(L"UpdateURL", s.Server().HttpUrl());
              // The setting points away from the test's server, so an offer can only have come
              // through the policy's address.
              WriteIni(s.Install(), L"UpdateURL", L"http://127.0.0.1:1/nothing/");
          }, 1, Offers, "replaces the setting" },
        { "UpdateURL as a number is ignored", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferChangedFile(s);
              p.SetDword(L"UpdateURL", 1);
          }, 1, Offers, "policy: UpdateURL ignored: REG_DWORD where a string (REG_SZ) belongs" },
        { "DisableUpdates as text is ignored", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferChangedFile(s);
              p.SetText(L"DisableUpdates", L"1");
          }, 1, Offers, "policy: DisableUpdates ignored: REG_SZ where a REG_DWORD belongs" },
        { "DisableUpdates 0", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferChangedFile(s);
              p.SetDword(L"DisableUpdates", 0);
          }, 1, Offers, "" },
        { "a version outside TargetVersionPrefix", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferChangedFile(s);
              // The version on offer is 1.1.0, which does not begin with "1.0.".
              p.SetText(L"TargetVersionPrefix", L"1.0.");
          }, 0, NoNewVersion, "does not begin with the policy's TargetVersionPrefix 1.0." },
        { "a version inside TargetVersionPrefix", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferChangedFile(s);
              p.SetText(L"TargetVersionPrefix", L"1.1.");
          }, 1, Offers, "policy: TargetVersionPrefix 1.1.: only versions that begin with it are offered" },
        { "TargetVersionPrefix without its dot takes its own line", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferChangedFile(s);
              // Without its dot the prefix is taken as a whole component: 1.1.0 passes because it
              // begins with "1.1.".
              p.SetText(L"TargetVersionPrefix", L"1.1");
          }, 1, Offers, "policy: TargetVersionPrefix 1.1 has no trailing \".\": only 1.1 and versions that begin with 1.1. "
                        "are offered, never 1.10\r\n" },
        { "TargetVersionPrefix without its dot never takes a longer number", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferChangedFile(s);
              // Here 1.1.0 passes because it begins with "1."; a version such as 10.0 would not.
              p.SetText(L"TargetVersionPrefix", L"1");
          }, 1, Offers, "only 1 and versions that begin with 1. are offered" },
        { "TargetVersionPrefix 1.1 holds 1.10 back", [](const UpdateScenario& s, const CMachinePolicy& p) {
              // Compared as text, 1.10.0 does begin with "1.1"; as components, 10 is not 1, so it
              // must be held back. The offer is built by hand because OfferChangedFile offers
              // 1.1.0.
              const std::vector<OfferedFile> files = { { L"\\quillora.dat", "1.10.0 data" } };
              s.Installed(L"\\quillora.dat", "1.0.0 data");
              s.Offer("1.10.0", {}, files);
              s.ServeList(UpdateListXml("1.10.0", {}, files));
              p.SetText(L"TargetVersionPrefix", L"1.1");
          }, 0, NoNewVersion, "the version 1.10.0 does not begin with the policy's TargetVersionPrefix 1.1 as a whole component" },
        { "TargetVersionPrefix as several strings is ignored", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferChangedFile(s);
              // The explicit length 5 keeps the null after "1.0.", and SetText adds another, which
              // gives the double null that ends a REG_MULTI_SZ. Had the value been used, it would
              // have held 1.1.0 back.
              p.SetText(L"TargetVersionPrefix", std::wstring(L"1.0.\0", 5), REG_MULTI_SZ);
          }, 1, Offers, "policy: TargetVersionPrefix ignored: REG_MULTI_SZ" },
        { "ListKey alone is trusted, not the setting's key", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferSignedList(s, L"a");
              // The list is signed by a, which the setting trusts, but the policy names b. The
              // list must fail, so the two keys are not simply added together.
              p.SetText(L"ListKey", PublicKey(L"b"));
          }, 0, ListFails, "is the only key that may sign the list" },
        { "ListKey verifies in place of the setting's key", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferSignedList(s, L"b");
              // The reverse of the case above: signed by b, with a in the setting, and accepted
              // through the policy's key alone.
              p.SetText(L"ListKey", PublicKey(L"b"));
          }, 1, Offers, "is the only key that may sign the list" },
        { "the start line counts the policy's key alone", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferSignedList(s, L"b");
              // Same set-up as the case before, but looking at the count: 1, although the settings
              // hold a key as well.
              p.SetText(L"ListKey", PublicKey(L"b"));
          }, 1, Offers, ", 1 list key trusted (policy 1), Windows " },
        { "ListKey expandable is ignored", [](const UpdateScenario& s, const CMachinePolicy& p) {
              OfferSignedList(s, L"a");
              // The list is signed by a. If this value took effect, only b would be trusted and
              // the offer would fail.
              p.SetText(L"ListKey", PublicKey(L"b"), REG_EXPAND_SZ);
          }, 1, Offers, "policy: ListKey ignored: REG_EXPAND_SZ" },
    };
    CMachinePolicy policy;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        policy.Clear();
        UpdateScenario s;
        c.prepare(s, policy);
        EXPECT_EQ(c.dwCheck, RunCheck(s));
        // Runs on the same install after the silent check, and the log is read only after both.
        const WizardOutcome wizard = RunWizardCheck(s);
        EXPECT_TRUE(wizard.bSheet);
        switch (c.nWizard) {
        case Offers:
            EXPECT_EQ(L"New version: 1.1.0", wizard.status);
            EXPECT_FALSE(wizard.bFinishOnly);
            break;
        case NoNewVersion:
            EXPECT_EQ(L"No new version", wizard.status);
            EXPECT_TRUE(wizard.bFinishOnly);
            EXPECT_EQ(L"", wizard.dialogTitle);
            break;
        // The sheet is open in this case too, with the error in a dialog over it, and the exit
        // code is still 0.
        case ListFails:
            EXPECT_EQ(L"The update list could not be trusted.", wizard.dialogTitle);
            break;
        }
        EXPECT_EQ(0u, wizard.dwExitCode);
        const std::string log = Log(s);
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
    }
}

// Counts requests to tell a fresh answer from a remembered one, since both runs answer 1 either
// way. The last part shows that turning updates off also silences a remembered update.
TEST(MachinePolicy, CheckIntervalHoursWinsOverTheSettingAndDisableUpdatesOverWhatWasRemembered)
{
    struct Case {
        const char* what;
        void (*set)(const CMachinePolicy&);
        const wchar_t* setting;
        // 1 means that the second run answered from memory, 2 that each run asked the server.
        size_t nListRequests;   // of two /check runs
        const char* logged;
    } cases[] = {
        { "the policy's interval, no setting", [](const CMachinePolicy& p) { p.SetDword(L"CheckIntervalHours", 10); }, L"",
          1, "policy: CheckIntervalHours 10: /check asks the server at most once in 10 hours" },
        { "the policy's 0 over the setting's interval", [](const CMachinePolicy& p) { p.SetDword(L"CheckIntervalHours", 0); },
          L"10", 2, "policy: CheckIntervalHours 0: every /check asks the server" },
        { "an interval as text is ignored", [](const CMachinePolicy& p) { p.SetText(L"CheckIntervalHours", L"10"); }, L"",
          2, "policy: CheckIntervalHours ignored: REG_SZ where a REG_DWORD belongs" },
        { "an interval beyond a year is ignored", [](const CMachinePolicy& p) { p.SetDword(L"CheckIntervalHours", 8761); },
          L"", 2, "policy: CheckIntervalHours ignored: 8761 is more than 8760 hours" },
        { "the setting decides without the policy", [](const CMachinePolicy&) {}, L"10", 1, "" },
    };
    CMachinePolicy policy;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        policy.Clear();
        c.set(policy);
        UpdateScenario s;
        OfferChangedFile(s);
        // The rows with an empty text leave the setting out altogether.
        if (*c.setting) WriteIni(s.Install(), L"CheckIntervalHours", c.setting);
        EXPECT_EQ(1u, RunCheck(s));
        EXPECT_EQ(1u, RunCheck(s));
        EXPECT_EQ(c.nListRequests, s.Requests().size());
        EXPECT_NE(std::string::npos, Log(s).find(c.logged)) << Log(s);
    }

    // Updates turned off since an update was remembered: nothing is offered.
    policy.Clear();
    // The interval has to be in force before the first check, or its answer would not be used
    // again and the test would prove nothing.
    policy.SetDword(L"CheckIntervalHours", 10);
    UpdateScenario s;
    OfferChangedFile(s);
    EXPECT_EQ(1u, RunCheck(s));
    policy.SetDword(L"DisableUpdates", 1);
    EXPECT_EQ(0u, RunCheck(s));
    // Still the one request of the first check: the second answered 0 without asking the server
    // again.
    EXPECT_EQ(1u, s.Requests().size());
}

// The policy's ListKey is an administrator's pin: a key rotation on the
// server never replaces it (listkeys.xml is not even asked for), and a
// rotation the install kept from before the pin does not override it.
TEST(MachinePolicy, AKeyRotationNeverReplacesTheListKeyPin)
{
    const struct {
        const char* what;
        // Names the fixture key put into the policy. The server's list ends up signed for key c,
        // so a pin on c accepts it and a pin on a does not.
        const wchar_t* pszPinned;
        const wchar_t* pszKept;    // ListKeyRotation before the check, or null
        DWORD dwCheck;
    } cases[] = {
        { "the server rotates from the pinned key to another", L"a", nullptr, 0 },
        { "the pin names the server's new key", L"c", nullptr, 1 },
        { "a rotation kept before the pin", L"c", L"a", 1 },
    };
    CMachinePolicy policy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        policy.Clear();
        UpdateScenario s;
        TempFolder release(L"rel");
        WriteFile(release / L"quillora.dat", "1.1.0 data");
        s.Installed(L"\\quillora.dat", "1.0.0 data");
        std::wstring output;
        // Publishes 1.1.0 with a rotation from a to c, so that the server does offer a key change
        // the updater could follow.
        ASSERT_EQ(0u, RunPublisher({ release.Path(), L"1.1.0", L"--server-folder", s.Server().Path(), L"--sign",
                                     Fixture(L"a.pem"), L"--rotate-to", Fixture(L"c.pem") },
                                   &output))
            << std::string(output.begin(), output.end());
        // The setting trusts a in each case, so without the pin the updater would have a key from
        // which to follow the rotation.
        WriteIni(s.Install(), L"ListKey", PublicKey(L"a").c_str());
        // The text "<absent>" is what Setting gives for a value that is not there, so one
        // comparison below serves rows with and without a kept rotation.
        const std::wstring kept = c.pszKept ? L"1 " + PublicKey(c.pszKept) : L"<absent>";
        if (c.pszKept) WriteIni(s.Install(), L"ListKeyRotation", kept.c_str());
        policy.SetText(L"ListKey", PublicKey(c.pszPinned));
        EXPECT_EQ(c.dwCheck, RunCheck(s));
        for (const std::string& request : s.Requests()) EXPECT_NE("/listkeys.xml", request);
        // The kept rotation is neither added, replaced nor removed; the pin only passes over it.
        EXPECT_EQ(kept, s.Setting(L"ListKeyRotation"));
        EXPECT_NE(std::string::npos, Log(s).find("check: key rotations are not followed: the policy's ListKey pins the list key"))
            << Log(s);
    }
}

// Installs an update under each policy and then tries to roll it back, so the kept set is judged
// by its use and not only by its files.
TEST(MachinePolicy, KeepRollbackDecidesOverTheSettingWhetherAnInstallationKeepsItsSet)
{
    struct Case {
        const char* what;
        DWORD dwPolicy;
        const wchar_t* pszSetting;   // KeepRollback in update.ini; null: none
        bool bKept;
    } cases[] = {
        { "policy 0, no setting", 0, nullptr, false },
        { "policy 1 over the setting 0", 1, L"0", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each pass, unlike in the tests above, so the registry is restored between
        // the cases and no Clear is needed.
        CMachinePolicy policy;
        policy.SetDword(L"KeepRollback", c.dwPolicy);
        UpdateScenario s;
        installtest::StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" } });
        if (c.pszSetting) WriteIni(s.Install(), L"KeepRollback", c.pszSetting);
        std::wstring message;
        EXPECT_EQ(0u, installtest::RunInstall(s, message));
        installtest::EndQuilloraOf(s);
        EXPECT_EQ(c.bKept, Exists(s.InstallPath(L"\\update\\update\\rollback\\record")));
        // With a kept set the rollback answers 0; without one it has nothing to go back to and
        // answers 1.
        EXPECT_EQ(c.bKept ? 0u : 1u, RunProgram(s.Updater(), L"/rollback /quiet", s.Install()));
        // Read after the rollback: 1.0.0 data where the set was kept, and the newly installed
        // 1.1.0 data where it was not.
        EXPECT_EQ(c.bKept ? "1.0.0 data" : "1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    }
}
