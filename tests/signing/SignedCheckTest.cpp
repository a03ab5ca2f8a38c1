// Signed update lists through "Updater.exe /check" and the wizard's check
// page: with a key configured, only a list that one of the keys signed, and
// whose expiry has not passed, is ever offered; anything else is a failed
// list with nothing recorded. Keys and signatures come from openssl
// (signing-fixtures) or from the publisher.
#include "Publish.h"
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <prsht.h>
#include <cstdio>
#include <memory>

using namespace testsupport;

namespace {
std::wstring Fixture(const std::wstring& name)
{
    return BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\" + name;
}

std::wstring PublicKey(const std::wstring& name)
{
    const std::string text = ReadFile(Fixture(name + L".pub"));
    return std::wstring(text.begin(), text.end());
}

enum Build { Plain, Keyed };   // Keyed: UpdaterKeyed.exe, which carries the keys a and d

struct SignedCase {
    const char* what;
    Build build;
    const wchar_t* pszListKey;    // fixture key named in ListKey, or null
    const wchar_t* pszList;       // fixture list served as updatelist.xml
    const wchar_t* pszSignature;  // fixture served as updatelist.xml.sig; null: none (404)
    void (*change)(std::string& list, std::string& signature);
    bool bOffered;
};

void ChangeOneByte(std::string& list, std::string&) { list[list.find("Signed release")] = 's'; }
void EmptySignature(std::string&, std::string& signature) { signature.clear(); }
void CutSignature(std::string&, std::string& signature) { signature.pop_back(); }
void HugeSignature(std::string&, std::string& signature) { signature += std::string(300000, 'x'); }

const SignedCase kCases[] = {
    { "openssl's signature, key in the settings", Plain, L"a", L"list", L"list.xml.a.sig", nullptr, true },
    { "openssl's signature with a PKCS#8 key", Plain, L"b", L"list", L"list.xml.b.sig", nullptr, true },
    { "the list changed by one byte after signing", Plain, L"a", L"list", L"list.xml.a.sig", ChangeOneByte, false },
    { "no signature on the server (404)", Plain, L"a", L"list", nullptr, nullptr, false },
    { "an empty signature", Plain, L"a", L"list", L"list.xml.a.sig", EmptySignature, false },
    { "a truncated signature", Plain, L"a", L"list", L"list.xml.a.sig", CutSignature, false },
    { "a signature far larger than any", Plain, L"a", L"list", L"list.xml.a.sig", HugeSignature, false },
    { "the signature of another list", Plain, L"a", L"list", L"other.xml.a.sig", nullptr, false },
    { "a signature made with another key", Plain, L"a", L"list", L"list.xml.c.sig", nullptr, false },
    { "an expired signed list", Plain, L"a", L"expired", L"expired.xml.a.sig", nullptr, false },
    { "a signed list that expires in the future", Plain, L"a", L"future", L"future.xml.a.sig", nullptr, true },
    { "a signed list whose expiry is no date", Plain, L"a", L"baddate", L"baddate.xml.a.sig", nullptr, false },
    { "a signed list whose expiry is given empty", Plain, L"a", L"noexpiry", L"noexpiry.xml.a.sig", nullptr, false },
    { "a ListKey that is no key", Plain, L"junk", L"list", L"list.xml.a.sig", nullptr, false },
    { "signed, but no key configured (as before)", Plain, nullptr, L"list", L"list.xml.a.sig", nullptr, true },
    { "unsigned, no key configured (as before)", Plain, nullptr, L"list", nullptr, nullptr, true },
    { "the build's first key", Keyed, nullptr, L"list", L"list.xml.a.sig", nullptr, true },
    { "the build's second key", Keyed, nullptr, L"list", L"list.xml.d.sig", nullptr, true },
    { "the build's keys and ListKey, signed with ListKey's", Keyed, L"b", L"list", L"list.xml.b.sig", nullptr, true },
    { "the build's keys, signed with another", Keyed, L"b", L"list", L"list.xml.c.sig", nullptr, false },
    { "the build's keys, unsigned list", Keyed, nullptr, L"list", nullptr, nullptr, false },
};

void Prepare(const UpdateScenario& s, const SignedCase& c)
{
    if (c.build == Keyed) {
        ASSERT_TRUE(CopyFileW((BinFolder() + L"\\UpdaterKeyed.exe").c_str(), s.Updater().c_str(), FALSE));
    }
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Server().WriteFile(L"quillora.dat", ReadFile(Fixture(L"quillora.dat")));
    if (c.pszListKey) {
        const std::wstring key = std::wstring(c.pszListKey) == L"junk" ? L"MFkwEwYHKoZIzj0CAQYI" : PublicKey(c.pszListKey);
        WriteIni(s.Install(), L"ListKey", key.c_str());
    }
    std::string list = ReadFile(Fixture(std::wstring(c.pszList) + L".xml"));
    std::string signature = c.pszSignature ? ReadFile(Fixture(c.pszSignature)) : std::string();
    if (c.change) c.change(list, signature);
    s.ServeList(list);
    if (c.pszSignature) s.Server().WriteFile(L"updatelist.xml.sig", signature);
}

// A release of one file, published and signed by the publisher with key a.
void PublishSigned(const UpdateScenario& s, const std::vector<std::wstring>& extra)
{
    TempFolder release(L"rel");
    WriteFile(release / L"quillora.dat", "1.1.0 data");
    std::vector<std::wstring> arguments = { release.Path(), L"1.1.0", L"--server-folder", s.Server().Path(),
                                            L"--sign", Fixture(L"a.pem") };
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher(arguments, &output)) << std::string(output.begin(), output.end());
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    WriteIni(s.Install(), L"ListKey", PublicKey(L"a").c_str());
}

DWORD RunCheck(const UpdateScenario& s)
{
    return RunProgram(s.Updater(), L"/check", s.Install(), 30000);
}

bool Requested(const UpdateScenario& s, const std::string& path)
{
    for (const std::string& line : s.Requests()) {
        if (line == path) return true;
    }
    return false;
}

// The wizard on its check page, until it offers the update or reports an
// untrusted list; what it recorded is checked afterwards.
struct WizardOutcome {
    bool bOffered = false;
    bool bUntrusted = false;
};

WizardOutcome RunWizardCheck(const UpdateScenario& s)
{
    WizardOutcome outcome;
    Process process(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(process.Id());
    if (!hSheet) return outcome;
    PressWizardButton(hSheet, PSBTN_NEXT);
    if (!WaitForPage(hSheet, 1)) return outcome;
    HWND hPage = CurrentPage(hSheet);
    auto offered = [&] { return ControlText(hPage, 1005).rfind(L"New version: ", 0) == 0; };
    WaitUntil([&] { return offered() || WaitForMessageDialog(process.Id(), L"Error", 1).hWnd != nullptr; }, 15000);
    if (offered()) {
        outcome.bOffered = true;
        return outcome;
    }
    MessageDialog error = WaitForMessageDialog(process.Id(), L"Error", 5000);
    if (!error.hWnd) return outcome;
    outcome.bUntrusted = error.title == L"The update list could not be trusted.";
    if (outcome.bUntrusted) Screenshot::OfWindow(error.hWnd).Save(L"check-list-untrusted.bmp");
    PressButton(error.hWnd, IDOK);
    EXPECT_EQ(0u, process.Wait(5000)) << "the wizard closes after the error";
    return outcome;
}
}

TEST(SignedList, SilentCheckOffersOnlyWhatAKeyVerifies)
{
    for (const SignedCase& c : kCases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        Prepare(s, c);
        EXPECT_EQ(c.bOffered ? 1u : 0u, RunCheck(s));
        const bool bSigned = c.build == Keyed || c.pszListKey;
        EXPECT_EQ(bSigned, Requested(s, "/updatelist.xml.sig")) << "the signature is fetched only with a key";
    }
}

TEST(SignedList, WizardOffersOnlyWhatAKeyVerifiesAndRecordsNothingElse)
{
    for (const SignedCase& c : kCases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        Prepare(s, c);
        const std::wstring version = s.Setting(L"version"), cache = s.Setting(L"update-cache");
        WizardOutcome outcome = RunWizardCheck(s);
        EXPECT_EQ(c.bOffered, outcome.bOffered);
        EXPECT_EQ(!c.bOffered, outcome.bUntrusted);
        if (!c.bOffered) {
            EXPECT_EQ(version, s.Setting(L"version"));
            EXPECT_EQ(cache, s.Setting(L"update-cache"));
        }
    }
}

TEST(SignedList, TheLogSaysWhichKeysAreTrustedAndWhyAListIsNot)
{
    const struct {
        const char* what;
        SignedCase signedCase;
        std::vector<std::string> lines;   // in this order
    } cases[] = {
        { "no key", { "", Plain, nullptr, L"list", nullptr, nullptr, true },
          { ", no list key trusted (unsigned lists are taken), Windows ", "check: an update offered" } },
        { "the settings' key, no signature on the server",
          { "", Plain, L"a", L"list", nullptr, nullptr, false },
          { ", 1 list key trusted (settings 1), Windows ", "updatelist.xml.sig: status 404",
            "check: the list's signature file is missing (404)", "check: the list could not be trusted" } },
        { "the build's keys and the settings', a foreign signature",
          { "", Keyed, L"b", L"list", L"list.xml.c.sig", nullptr, false },
          { ", 3 list keys trusted (build 2, settings 1), Windows ", "check: the list's signature does not verify",
            "check: the list could not be trusted" } },
        { "the build's keys, an expired list", { "", Keyed, nullptr, L"expired", L"expired.xml.a.sig", nullptr, false },
          { ", 2 list keys trusted (build 2), Windows ", "check: the list has expired", "check: the list could not be trusted" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        Prepare(s, c.signedCase);
        EXPECT_EQ(c.signedCase.bOffered ? 1u : 0u, RunCheck(s));
        const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
        size_t nAt = log.find("start: /check");
        for (const std::string& line : c.lines) {
            nAt = log.find(line, nAt);
            ASSERT_NE(std::string::npos, nAt) << line << "\n" << log;
        }
    }
}

TEST(SignedList, ThePublishersSignatureAndExpiryAreTaken)
{
    struct Case { const char* what; std::vector<std::wstring> extra; } cases[] = {
        { "signed", {} },
        { "signed, expiring in a week", { L"--expires-in", L"7" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        PublishSigned(s, c.extra);
        EXPECT_EQ(c.extra.empty(), ReadFile(s.Server().Path() + L"\\updatelist.xml").find("expires=") == std::string::npos);
        EXPECT_EQ(1u, RunCheck(s));
        EXPECT_TRUE(RunWizardCheck(s).bOffered);
    }
}

TEST(SignedList, TheSignatureIsCheckedBeforeTheListIsParsed)
{
    // Nested far beyond the loader's limits: loading it would be refused too,
    // but the signature's request shows that it was never loaded.
    std::string deep = "<update version=\"1.1.0\">";
    for (int i = 0; i < 5000; ++i) deep += "<item>";
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.ServeList(deep);
    WriteIni(s.Install(), L"ListKey", PublicKey(L"a").c_str());
    EXPECT_EQ(0u, RunCheck(s));
    const std::vector<std::string> requests = s.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("/updatelist.xml", requests[0]);
    EXPECT_EQ("/listkeys.xml", requests[1]);
    EXPECT_EQ("/updatelist.xml.sig", requests[2]);
    EXPECT_TRUE(RunWizardCheck(s).bUntrusted);
}

namespace {
// The wizard of the process on its check page once the check is done (Next
// enabled); null when it does not get there.
HWND CheckedWizard(const Process& process)
{
    const HWND hSheet = WaitForWizard(process.Id());
    if (!hSheet) return nullptr;
    PressWizardButton(hSheet, PSBTN_NEXT);
    if (!WaitForPage(hSheet, 1) || !WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 15000)) return nullptr;
    return hSheet;
}
}

TEST(SignedList, ASignedUpdateIsDownloadedAndNoListIsLeft)
{
    UpdateScenario s;
    PublishSigned(s, { L"--expires-in", L"7" });
    Process process(s.Updater(), L"", s.Install());
    const HWND hSheet = CheckedWizard(process);
    ASSERT_TRUE(hSheet);
    EXPECT_TRUE(s.ListFilesLeft().empty()) << "the list and its signature are kept only while they are read";
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, 2));
    WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 15000);
    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, 3));
    WaitUntil([&] { return s.Setting(L"version") == L"1.1.0"; }, 5000);
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\update\\quillora.dat")));
    EXPECT_TRUE(s.ListFilesLeft().empty());
}

// A signed list's sizes are the publisher's: its file served without end
// is refused before a byte beyond its listed size reaches the disk, in the
// wizard and in "/download". Without a key the same list's sizes bind
// nothing (see the full-disk tests for what bounds them then).
TEST(SignedList, ItsFileServedWithoutEndFailsAtItsListedSize)
{
    for (bool bWizard : { false, true }) {
        SCOPED_TRACE(bWizard ? "the wizard" : "/download");
        UpdateScenario s;
        PublishSigned(s, { L"--expires-in", L"7" });
        s.Server().WriteRules(R"({"quillora.dat": {"endless_length": 1073741824}})");
        MakeFolders(s.InstallPath(L"\\update\\update"));
        // The lanes' files; the check's list lies beside them.
        PeakFolderBytes peak(s.InstallPath(L"\\update\\update"), { L"download", L"form" });
        if (bWizard) {
            Process process(s.Updater(), L"", s.Install());
            const HWND hSheet = CheckedWizard(process);
            ASSERT_TRUE(hSheet);
            PressWizardButton(hSheet, PSBTN_NEXT);
            MessageDialog error = WaitForMessageDialog(process.Id(), L"Error", 30000);
            ASSERT_TRUE(error.hWnd);
            EXPECT_EQ(L"Can't download file!", error.title);
            PressButton(error.hWnd, IDOK);
            EXPECT_EQ(0u, process.Wait(10000));
        } else {
            EXPECT_EQ(2u, RunProgram(s.Updater(), L"/download", s.Install(), 60000));
        }
        const unsigned long long nPeak = peak.Stop();
        std::printf("%s: at most %I64u bytes in the work folder\n", bWizard ? "wizard" : "/download", nPeak);
        EXPECT_LE(nPeak, std::string("1.1.0 data").size() + 1);
        EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
        EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\quillora.dat")));
    }
}

namespace {
// A server that alternates the signed list and a copy of it offering 9.9.9,
// while the signature stays the good one's.
void ServeAlternatingLists(const UpdateScenario& s)
{
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Server().WriteFile(L"quillora.dat", ReadFile(Fixture(L"quillora.dat")));
    const std::string list = ReadFile(Fixture(L"list.xml"));
    std::string forged = list;
    forged.replace(forged.find("version=\"1.1.0\""), 15, "version=\"9.9.9\"");
    s.Server().WriteFile(L"signed.xml", list);
    s.Server().WriteFile(L"forged.xml", forged);
    s.Server().WriteFile(L"updatelist.xml.sig", ReadFile(Fixture(L"list.xml.a.sig")));
    s.Server().WriteRules(R"({"updatelist.xml": {"sequence": [{"serve": "signed.xml"}, {"serve": "forged.xml"}], "cycle": true}})");
    WriteIni(s.Install(), L"ListKey", PublicKey(L"a").c_str());
}
}

// The answer of a "/check" run: its exit code, or, when Wine's process
// ended abnormally after the run had answered (seen now and then under
// load), the answer the run logged just before.
DWORD AnswerOf(const UpdateScenario& s, Process& run)
{
    const DWORD dwExit = run.Wait(60000);
    if (dwExit == 0 || dwExit == 1 || dwExit == STILL_ACTIVE) return dwExit;
    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    const std::string line = "[" + std::to_string(run.Id()) + "] end: /check answers ";
    const size_t nAt = log.rfind(line);
    if (nAt == std::string::npos) return dwExit;
    std::printf("a /check run ended with %lu after answering; its logged answer counts\n", dwExit);
    return static_cast<DWORD>(log[nAt + line.size()] - '0');
}

TEST(SignedList, ChecksAtOnceEachActOnlyOnTheListTheyVerified)
{
    UpdateScenario s;
    ServeAlternatingLists(s);
    const int kRuns = 8;
    std::vector<std::unique_ptr<Process>> runs;
    for (int i = 0; i < kRuns; ++i) runs.push_back(std::make_unique<Process>(s.Updater(), L"/check", s.Install()));
    int nOffered = 0;
    for (auto& pRun : runs) {
        const DWORD dwAnswer = AnswerOf(s, *pRun);
        EXPECT_TRUE(dwAnswer == 0 || dwAnswer == 1) << dwAnswer;
        if (dwAnswer == 1) ++nOffered;
    }
    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    EXPECT_EQ(3u * kRuns, s.Requests().size()) << "a list, the chain of keys and a signature for each run\n" << log;
    EXPECT_EQ(kRuns / 2, nOffered) << "every signed list served is offered, and nothing else";
    EXPECT_EQ(std::string::npos, log.find("9.9.9")) << "the forged list never reaches the parser";
    EXPECT_EQ(std::string::npos, log.find("failed with error")) << log;
    EXPECT_TRUE(s.ListFilesLeft().empty());
}

TEST(SignedList, AWizardAndACheckAtOnceBothOffer)
{
    UpdateScenario s;
    PublishSigned(s, {});
    // Slow enough that both lists are received at the same time.
    s.Server().WriteRules(R"({"updatelist.xml": {"trickle_bytes_per_s": 300}})");
    Process wizard(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(wizard.Id());
    ASSERT_TRUE(hSheet);
    PressWizardButton(hSheet, PSBTN_NEXT);
    Process check(s.Updater(), L"/check", s.Install());
    ASSERT_TRUE(WaitForPage(hSheet, 1));
    EXPECT_TRUE(WaitUntil([&] { return ControlText(CurrentPage(hSheet), 1005).rfind(L"New version: ", 0) == 0; }, 20000))
        << "the wizard offers the update";
    EXPECT_EQ(1u, AnswerOf(s, check));
    EXPECT_EQ(nullptr, WaitForMessageDialog(wizard.Id(), L"Error", 500).hWnd);
    PressButton(hSheet, IDCANCEL);
    MessageDialog ask = WaitForMessageDialog(wizard.Id(), L"Confirmation");
    if (ask.hWnd) PressButton(ask.hWnd, IDOK);
    EXPECT_EQ(0u, wizard.Wait(10000));
    EXPECT_TRUE(s.ListFilesLeft().empty());
}
