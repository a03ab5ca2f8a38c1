// Event reports as the test server's collector receives them: one POST per
// check answer, download, install, discard and failure, only when a report
// URL is set and the machine's policy does not turn them off, bounded in
// time whatever the report server does. And the uninstall entry's
// DisplayVersion after an install.
#include "ControlRuns.h"
#include "InstallSupport.h"
#include "MachineRegistry.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <prsht.h>
#include <iostream>
#include <map>

using namespace testsupport;
using namespace controls;

namespace {
using Fields = std::map<std::string, std::string>;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Decoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The body's fields; a field named twice is kept as "<twice>".
Fields FieldsOf(const std::string& body)
{
    Fields fields;
    size_t nStart = 0;
    while (nStart <= body.size()) {
        size_t nEnd = body.find('&', nStart);
        if (nEnd == std::string::npos) nEnd = body.size();
        const std::string pair = body.substr(nStart, nEnd - nStart);
        const size_t nEqual = pair.find('=');
        const std::string name = Decoded(pair.substr(0, nEqual));
        const std::string value = nEqual == std::string::npos ? "" : Decoded(pair.substr(nEqual + 1));
        fields[name] = fields.count(name) ? "<twice>" : value;
        nStart = nEnd + 1;
    }
    return fields;
}

// What a test expects of one event; the id, the updater's version and the
// encoding are the same for every one and checked apart.
struct Expected {
    const char* event;
    const char* stage;
    const char* installed;
    const char* offered;
    const char* reason;
    const char* error;
    const char* status;
};

void ExpectEvent(const Expected& expected, const Fields& fields)
{
    const Fields want = { { "event", expected.event }, { "stage", expected.stage },
                          { "installed", expected.installed }, { "offered", expected.offered },
                          { "reason", expected.reason }, { "error", expected.error },
                          { "status", expected.status }, { "updater", "1.0" } };
    for (const auto& field : want) EXPECT_EQ(field.second, fields.count(field.first) ? fields.at(field.first) : "<absent>") << field.first;
    ASSERT_TRUE(fields.count("id"));
    EXPECT_EQ(9u, fields.size()) << "no field beyond the documented ones";
}

// The events of the collector in order; each POST's form checked.
std::vector<Fields> Events(const ServedFolder& collector)
{
    std::vector<Fields> events;
    for (const PostEntry& post : collector.PostLog()) {
        EXPECT_EQ("/report", post.path);
        EXPECT_EQ("application/x-www-form-urlencoded", post.contentType);
        EXPECT_EQ(0u, post.userAgent.find("Quillora-Updater/1.0 (Quillora ")) << post.userAgent;
        EXPECT_LE(post.body.size(), 512u);
        events.push_back(FieldsOf(post.body));
    }
    return events;
}

std::string UserName()
{
    wchar_t szName[256] = {};
    DWORD nName = 256;
    GetUserNameW(szName, &nName);
    return installtest::Narrow(szName);
}

void ReportTo(const UpdateScenario& s, const std::wstring& url)
{
    WriteIni(s.Install(), L"ReportURL", url.c_str());
}

DWORD RunQuietInstall(const UpdateScenario& s)
{
    const int nStarts = s.QuilloraStarts();
    const DWORD dwCode = RunProgram(s.Updater(), L"/install /quiet", s.Install());
    installtest::WaitForQuilloraStarts(s, nStarts + 1);
    installtest::EndQuilloraOf(s);
    return dwCode;
}

bool KeyExists(HKEY hRoot, const wchar_t* pszPath)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(hRoot, pszPath, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    RegCloseKey(hKey);
    return true;
}

std::wstring ReadText(HKEY hRoot, const wchar_t* pszPath, const wchar_t* pszName)
{
    wchar_t szValue[256] = {};
    DWORD nBytes = sizeof szValue - sizeof(wchar_t);
    if (RegGetValueW(hRoot, pszPath, pszName, RRF_RT_REG_SZ, nullptr, szValue, &nBytes) != ERROR_SUCCESS) return L"<absent>";
    return szValue;
}

// The wizard through its check to its download page, whose failure's error
// is answered; the wizard's exit code.
DWORD RunWizardDownload(const UpdateScenario& s)
{
    Process wizard(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(wizard.Id());
    if (!hSheet) return STILL_ACTIVE;
    PressWizardButton(hSheet, PSBTN_NEXT);
    if (!WaitForPage(hSheet, 1) || !WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 20000))
        return STILL_ACTIVE;
    PressWizardButton(hSheet, PSBTN_NEXT);
    MessageDialog error = WaitForMessageDialog(wizard.Id(), L"Error", 20000);
    if (error.hWnd) PressButton(error.hWnd, IDOK);
    return wizard.Wait(10000);
}

const wchar_t kUninstallEntry[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillora";
}

// Check, download (through the wizard or "/download") and install: the
// collector receives one event per step, in order, all with the install's
// one id, and nothing of the machine or its user.
TEST(Reports, AWholeRoadReportsEachStepInOrderWithItsFields)
{
    const struct {
        const char* what;
        bool bWizard;
    } cases[] = { { "through the wizard", true }, { "through /download", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServedFolder collector(L"collect");
        UpdateScenario s;
        OfferChangedFile(s);
        ReportTo(s, collector.HttpUrl(L"report"));

        EXPECT_EQ(1u, RunCheck(s));
        if (c.bWizard) EXPECT_TRUE(installtest::StageThroughWizard(s));
        else EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install()));
        EXPECT_EQ(0u, RunQuietInstall(s)) << Log(s);
        EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));

        const std::vector<Fields> events = Events(collector);
        ASSERT_EQ(3u, events.size()) << Log(s);
        ExpectEvent({ "check", "check", "1.0.0", "1.1.0", "", "0", "0" }, events[0]);
        ExpectEvent({ "download", "download", "1.0.0", "1.1.0", "", "0", "0" }, events[1]);
        ExpectEvent({ "install", "install", "1.0.0", "1.1.0", "", "0", "0" }, events[2]);
        const std::string id = installtest::Narrow(s.Setting(L"install-id"));
        EXPECT_EQ(32u, id.size());
        EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef")) << id;
        const std::string user = UserName();
        for (const PostEntry& post : collector.PostLog()) {
            std::cout << "collected: " << post.body << "\n";
            EXPECT_EQ(id, FieldsOf(post.body)["id"]) << "one id for every event of the install";
            EXPECT_EQ(std::string::npos, post.body.find("%5C")) << "no path: " << post.body;
            EXPECT_EQ(std::string::npos, post.body.find("%2F")) << "no URL: " << post.body;
            if (!user.empty()) {
                EXPECT_EQ(std::string::npos, post.body.find(user)) << "no user name: " << post.body;
            }
        }
        const std::string log = Log(s);
        EXPECT_NE(std::string::npos, log.find("report: sending the install event to " + installtest::Narrow(collector.HttpUrl(L"report")) +
                                              ": sent (status 200)"))
            << log;
        EXPECT_NE(std::string::npos, log.find("report: this install drew its id")) << log;
    }
}

// Reports are opt-in: none without a report URL (and no id is drawn), none
// under the policy's DisableReports whichever URL is set, and the policy's
// ReportURL wins over the setting.
TEST(Reports, OnlyWhereAReportUrlIsSetAndThePolicyAllowsThem)
{
    enum Sink { None, Setting, Policy };
    const struct {
        const char* what;
        bool bSettingURL;
        bool bPolicyURL;
        bool bHttps;
        DWORD dwDisableReports;   // ~0: not set
        const wchar_t* pszSettingURL;   // in place of the collector's, when given
        Sink nSink;
        const char* logged;
    } cases[] = {
        { "no report URL", false, false, false, ~0u, nullptr, None, "" },
        { "the setting's URL", true, false, false, ~0u, nullptr, Setting, "" },
        { "the setting's https URL", true, false, true, ~0u, nullptr, Setting, "" },
        { "the policy's URL wins", true, true, false, ~0u, nullptr, Policy, "policy: ReportURL " },
        { "DisableReports with the setting's URL", true, false, false, 1, nullptr, None, "policy: DisableReports 1: no event report is sent" },
        { "DisableReports with the policy's URL", false, true, false, 1, nullptr, None, "policy: DisableReports 1" },
        { "DisableReports 0 changes nothing", true, false, false, 0, nullptr, Setting, "" },
        { "a URL that is not http or https", true, false, false, ~0u, L"ftp://127.0.0.1/report", None,
          "is not an http or https URL; no report is sent" },
    };
    CMachinePolicy policy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        policy.Clear();
        ServedFolder bySetting(L"collect"), byPolicy(L"collect");
        UpdateScenario s;
        OfferChangedFile(s);
        const std::wstring settingURL = c.bHttps ? bySetting.HttpsUrl(L"report") : bySetting.HttpUrl(L"report");
        if (c.bSettingURL) ReportTo(s, c.pszSettingURL ? c.pszSettingURL : settingURL);
        if (c.bPolicyURL) policy.SetText(L"ReportURL", byPolicy.HttpUrl(L"report"));
        if (c.dwDisableReports != ~0u) policy.SetDword(L"DisableReports", c.dwDisableReports);

        EXPECT_EQ(1u, RunCheck(s));
        EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install()));
        EXPECT_EQ(0u, RunQuietInstall(s));
        EXPECT_EQ(c.nSink == Setting ? 3u : 0u, bySetting.PostLog().size()) << Log(s);
        EXPECT_EQ(c.nSink == Policy ? 3u : 0u, byPolicy.PostLog().size()) << Log(s);
        if (c.nSink == None) {
            EXPECT_EQ(L"<absent>", s.Setting(L"install-id")) << "no id is drawn while nothing is reported";
        } else {
            EXPECT_EQ(32u, s.Setting(L"install-id").size());
        }
        const std::string log = Log(s);
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        if (c.nSink == None) {
            EXPECT_EQ(std::string::npos, log.find("report: sending")) << log;
        }
    }
}

// A report server that refuses the connection, accepts it and says
// nothing, or reads the report and never answers: each run ends with the
// exit code it has without reports, at most the reports' 3000 ms later, and
// the log names the call that failed and its error.
TEST(Reports, AnUnreachableOrHangingReportUrlDelaysNoRunByMoreThanItsTimeOut)
{
    ServedFolder hanging(L"collect"), slow(L"collect");
    hanging.WriteRules(R"({"report": {"never_answer": true, "hold_ms": 60000}})");
    slow.WriteRules(R"({"report": {"delay_ms": 20000}})");
    wchar_t szStall[64] = {};
    swprintf(szStall, 64, L"http://127.0.0.1:%d/report", TestServerStallPort());
    const struct {
        const char* what;
        std::wstring url;
        const char* logged;
    } cases[] = {
        { "a refused connection", L"http://127.0.0.1:1/report", "report: sending the check event to http://127.0.0.1:1/report: HttpSendRequestW failed with error " },
        { "a server that never says anything", szStall, "report: sending the check event" },
        { "a collector that never answers", hanging.HttpUrl(L"report"), "report: sending the check event" },
        { "a collector that answers after 20 s", slow.HttpUrl(L"report"), "report: sending the check event" },
    };
    // The same runs without reports, for what they take on this machine now.
    auto timedRuns = [](const UpdateScenario& s, DWORD& dwCheck, DWORD& dwInstall) {
        const double dStart = SecondsNow();
        dwCheck = RunCheck(s);
        EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install()));
        const double dMiddle = SecondsNow();
        dwInstall = RunQuietInstall(s);
        return std::make_pair(dMiddle - dStart, SecondsNow() - dMiddle);
    };
    std::pair<double, double> baseline;
    {
        UpdateScenario s;
        OfferChangedFile(s);
        DWORD dwCheck = 0, dwInstall = 0;
        baseline = timedRuns(s, dwCheck, dwInstall);
        EXPECT_EQ(1u, dwCheck);
        EXPECT_EQ(0u, dwInstall);
    }
    // Each timed stretch holds two runs (check and download) or one
    // (install), each allowed its 3000 ms; the rest is room for a loaded
    // machine. A report that waited for its server would take 20 s or more.
    const double kRoomSeconds = 4.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        OfferChangedFile(s);
        ReportTo(s, c.url);
        DWORD dwCheck = 0, dwInstall = 0;
        const std::pair<double, double> taken = timedRuns(s, dwCheck, dwInstall);
        EXPECT_EQ(1u, dwCheck) << "a report changes no exit code";
        EXPECT_EQ(0u, dwInstall);
        EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
        EXPECT_LT(taken.first, baseline.first + 2 * 3.0 + kRoomSeconds) << "check and download";
        EXPECT_LT(taken.second, baseline.second + 3.0 + kRoomSeconds) << "install";
        const std::string log = Log(s);
        // For people to look at: what the runs took, and what they logged of the reports.
        std::cout << c.what << ": check and download " << taken.first << " s (" << baseline.first
                  << " s without reports), install " << taken.second << " s (" << baseline.second << " s)\n";
        for (size_t nAt = log.find(" report: "); nAt != std::string::npos; nAt = log.find(" report: ", nAt + 1))
            std::cout << " " << log.substr(nAt, log.find('\n', nAt) - nAt) << "\n";
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        EXPECT_EQ(std::string::npos, log.find(": sent (status")) << log;
        // Each failure is a line that names its call and error code.
        size_t nAt = log.find("report: sending the check event");
        ASSERT_NE(std::string::npos, nAt) << log;
        const std::string line = log.substr(nAt, log.find('\n', nAt) - nAt);
        const bool bFailedCall = line.find(" failed with error ") != std::string::npos;
        const bool bCutOff = log.find("still unsent after the 3000 ms for reports (HttpSendRequestW, error 12002") != std::string::npos;
        EXPECT_TRUE(bFailedCall || bCutOff) << log;
        // The last line still says how the run ended.
        const size_t nLast = log.rfind('\n', log.size() - 2);
        EXPECT_NE(std::string::npos, log.find(" end: /install answers 0", nLast == std::string::npos ? 0 : nLast)) << log;
    }
}

// A collector that answers 200 and then sends a body without end: the
// report was sent, the log says so and nothing else, and the run does not
// wait on the body.
TEST(Reports, AnAnswerWhoseBodyNeverEndsIsNotWaitedFor)
{
    ServedFolder endless(L"collect");
    endless.WriteRules(R"({"report": {"endless_length": 2000000000}})");
    UpdateScenario s;
    OfferChangedFile(s);
    ReportTo(s, endless.HttpUrl(L"report"));
    EXPECT_EQ(1u, RunCheck(s));
    const std::string log = Log(s);
    EXPECT_NE(std::string::npos, log.find("report: sending the check event to " + installtest::Narrow(endless.HttpUrl(L"report")) +
                                          ": sent (status 200)")) << log;
    EXPECT_EQ(std::string::npos, log.find("still unsent")) << log;
}

// A check that offers nothing or is turned off, a check or a download that
// fails, an install that stays pending and one that is discarded: each
// sends its one event, with the reason, the error and the status it knows.
TEST(Reports, EachOutcomeSendsItsOneEvent)
{
    struct Case {
        const char* what;
        // Prepares the scenario and runs the updater; gives the run's exit code.
        DWORD (*run)(const UpdateScenario&, std::shared_ptr<void>&);
        DWORD dwExit;
        Expected expected;
    };
    const Case cases[] = {
        { "no newer version", [](const UpdateScenario& s, std::shared_ptr<void>&) {
              s.Installed(L"\\quillora.dat", "1.0.0 data");
              s.Offer("1.0.0", {}, { { L"\\quillora.dat", "1.0.0 data" } });
              return RunCheck(s);
          }, 0, { "check", "check", "1.0.0", "", "", "0", "0" } },
        { "updates turned off by the policy", [](const UpdateScenario& s, std::shared_ptr<void>&) {
              OfferChangedFile(s);
              CMachinePolicy policy;
              policy.SetDword(L"DisableUpdates", 1);
              return RunCheck(s);
          }, 0, { "check", "check", "1.0.0", "", "turned-off", "0", "0" } },
        { "the list answers 404", [](const UpdateScenario& s, std::shared_ptr<void>&) {
              OfferChangedFile(s);
              s.Server().WriteRules(R"({"updatelist.xml": {"status": 404}})");
              return RunCheck(s);
          }, 0, { "failure", "check", "1.0.0", "", "list-status", "0", "404" } },
        { "the update server refuses the connection", [](const UpdateScenario& s, std::shared_ptr<void>&) {
              WriteIni(s.Install(), L"UpdateURL", L"http://127.0.0.1:1/update/");
              return RunCheck(s);
          }, 0, { "failure", "check", "1.0.0", "", "unreachable", "12029", "0" } },
        { "a list that is no update list", [](const UpdateScenario& s, std::shared_ptr<void>&) {
              s.ServeList("<html>not a list</html>");
              return RunCheck(s);
          }, 0, { "failure", "check", "1.0.0", "", "list-unusable", "0", "0" } },
        { "the wizard's check: the list answers 404", [](const UpdateScenario& s, std::shared_ptr<void>&) {
              OfferChangedFile(s);
              s.Server().WriteRules(R"({"updatelist.xml": {"status": 404}})");
              return RunWizardCheck(s).dwExitCode;
          }, 0, { "failure", "check", "1.0.0", "", "list-status", "0", "404" } },
        { "the wizard's download: a file answers 404", [](const UpdateScenario& s, std::shared_ptr<void>&) {
              OfferChangedFile(s);
              s.Server().WriteRules(R"({"quillora.dat": {"status": 404}})");
              return RunWizardDownload(s);
          }, 0, { "failure", "download", "1.0.0", "1.1.0", "file", "0", "0" } },
        { "a file of the download answers 404", [](const UpdateScenario& s, std::shared_ptr<void>&) {
              OfferChangedFile(s);
              s.Server().WriteRules(R"({"quillora.dat": {"status": 404}})");
              return RunProgram(s.Updater(), L"/download", s.Install());
          }, 2, { "failure", "download", "1.0.0", "1.1.0", "file", "0", "0" } },
        { "an installed file held open without sharing", [](const UpdateScenario& s, std::shared_ptr<void>& held) {
              installtest::StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" } });
              held = installtest::HoldOpen(s.InstallPath(L"\\quillora.dat"), 0);
              return RunQuietInstall(s);
          }, 1, { "failure", "install", "1.0.0", "1.1.0", "pending", "<any>", "0" } },
        { "a staged file whose target is a folder", [](const UpdateScenario& s, std::shared_ptr<void>&) {
              installtest::StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" },
                                             { L"\\plugins\\layers.dll", "installed plug-in", "new plug-in" },
                                             { L"\\plugins", "", "a file where a folder is installed" } });
              return RunQuietInstall(s);
          }, 2, { "discard", "install", "1.0.0", "1.1.0", "cannot-install", "<any>", "0" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServedFolder collector(L"collect");
        UpdateScenario s;
        ReportTo(s, collector.HttpUrl(L"report"));
        std::shared_ptr<void> held;
        EXPECT_EQ(c.dwExit, c.run(s, held)) << Log(s);
        held.reset();
        const std::vector<Fields> events = Events(collector);
        ASSERT_EQ(1u, events.size()) << Log(s);
        Fields fields = events[0];
        if (std::string(c.expected.error) == "<any>") {
            EXPECT_NE("0", fields["error"]) << "the error that kept the update out";
            fields["error"] = "<any>";
        }
        ExpectEvent(c.expected, fields);
    }
}

// After an install the entry among the installed programs names the new
// version, under the user's and the machine's key, where it exists; where
// it does not, none is made.
TEST(Reports, DisplayVersionIsWrittenWhereTheUninstallEntryExistsAndNeverMade)
{
    const HKEY roots[] = { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE };
    {
        ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, kUninstallEntry));
        ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstallEntry));
        UpdateScenario s;
        installtest::StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" } });
        EXPECT_EQ(0u, RunQuietInstall(s));
        for (HKEY hRoot : roots) EXPECT_FALSE(KeyExists(hRoot, kUninstallEntry)) << "no entry is ever made";
    }
    for (HKEY hRoot : roots) {
        SCOPED_TRACE(hRoot == HKEY_CURRENT_USER ? "the user's entry" : "the machine's entry");
        CRegistrySnapshot entry(hRoot, kUninstallEntry);
        entry.SetText(L"DisplayName", L"Quillora");
        entry.SetText(L"DisplayVersion", L"1.0.0");
        UpdateScenario s;
        installtest::StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" } });
        // Neither a pending nor a discarded update changes it.
        std::shared_ptr<void> held = installtest::HoldOpen(s.InstallPath(L"\\quillora.dat"), 0);
        EXPECT_EQ(1u, RunQuietInstall(s));
        EXPECT_EQ(L"1.0.0", ReadText(hRoot, kUninstallEntry, L"DisplayVersion"));
        held.reset();
        EXPECT_EQ(0u, RunQuietInstall(s));
        EXPECT_EQ(L"1.1.0", ReadText(hRoot, kUninstallEntry, L"DisplayVersion")) << Log(s);
        EXPECT_EQ(L"Quillora", ReadText(hRoot, kUninstallEntry, L"DisplayName"));
        const std::string log = Log(s);
        EXPECT_NE(std::string::npos, log.find("install: DisplayVersion of the uninstall entry under HKEY_")) << log;
    }
}
