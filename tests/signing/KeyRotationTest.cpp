// Rotations of the list key through "Updater.exe /check" and the publisher:
// listkeys.xml beside the list names a new key, signed by the key it retires
// and by itself. An install that trusts the retiring key takes a newer
// rotation, keeps it, trusts only the new key from then on, and refuses a
// list that a retired key signed. The rotations of the first table are
// signed by openssl, so the statement's form is checked against the
// standard tool; the publisher's own come after.
#include "Publish.h"
#include "RotationFixtures.h"
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <prsht.h>

using namespace testsupport;

namespace {
std::wstring Fixture(const std::wstring& name)
{
    return SigningFixture(name);
}

std::string PublicKeyBytes(const std::wstring& name)
{
    return SigningKeyBytes(name);
}

std::wstring PublicKey(const std::wstring& name)
{
    const std::string text = PublicKeyBytes(name);
    return std::wstring(text.begin(), text.end());
}

std::wstring Kept(int nNumber, const wchar_t* pszKey)
{
    return std::to_wstring(nNumber) + L" " + PublicKey(pszKey);
}

DWORD RunCheck(const UpdateScenario& s)
{
    return RunProgram(s.Updater(), L"/check", s.Install(), 30000);
}

std::string Log(const UpdateScenario& s)
{
    return ReadFile(s.InstallPath(L"\\config\\updater.log"));
}

bool Requested(const UpdateScenario& s, const std::string& path)
{
    for (const std::string& line : s.Requests()) {
        if (line == path) return true;
    }
    return false;
}

enum Build { Plain, Keyed };   // Keyed: UpdaterKeyed.exe, which carries the keys a and d

struct RotationCase {
    const char* what;
    Build build;
    const wchar_t* pszListKey;            // fixture key in ListKey, or null
    std::wstring kept;                    // ListKeyRotation before the check; empty: none
    std::vector<Rotation> rotations;      // listkeys.xml; none: 404
    const wchar_t* pszListSignedBy;       // the fixture list's signature
    DWORD dwAnswer;                       // of /check: 1 offered, 0 not
    std::wstring keptAfter;               // empty: no ListKeyRotation
    std::string logLine;                  // a line the check logs
};

std::vector<RotationCase> Cases()
{
    const Rotation aToC{ 1, L"a", L"c", L"a", L"c" }, cToD{ 2, L"c", L"d", L"c", L"d" };
    return {
        { "a rotation signed by both keys is taken; the new key's list is offered", Plain, L"a", L"", { aToC }, L"c", 1,
          Kept(1, L"c"), "check: key rotation 1 taken: the list key is now " + PublicKeyBytes(L"c") },
        { "the old key's list once the rotation is taken", Plain, L"a", L"", { aToC }, L"a", 0, Kept(1, L"c"),
          "check: the list is signed only by the retired key " + PublicKeyBytes(L"a") },
        { "a kept rotation holds with no listkeys.xml on the server", Plain, L"a", Kept(1, L"c"), {}, L"c", 1,
          Kept(1, L"c"), "1 list key trusted (rotation 1)" },
        { "a retired key stays retired with no listkeys.xml on the server", Plain, L"a", Kept(1, L"c"), {}, L"a", 0,
          Kept(1, L"c"), "check: the list is signed only by the retired key " + PublicKeyBytes(L"a") },
        { "the build's keys are retired by a rotation from one of them", Keyed, nullptr, L"", { aToC }, L"d", 0,
          Kept(1, L"c"), "check: the list is signed only by the retired key " + PublicKeyBytes(L"d") },
        { "signed by the retiring key only (twice)", Plain, L"a", L"", { { 1, L"a", L"c", L"a", L"a" } }, L"c", 0, L"",
          "check: key rotation 1 refused: the key it names, " + PublicKeyBytes(L"c") + ", did not sign it" },
        { "signed by the new key only (twice)", Plain, L"a", L"", { { 1, L"a", L"c", L"c", L"c" } }, L"c", 0, L"",
          "check: key rotation 1 refused: the key it retires, " + PublicKeyBytes(L"a") + ", did not sign it" },
        { "signed by the retiring key and a foreign one", Plain, L"a", L"", { { 1, L"a", L"c", L"a", L"d" } }, L"c", 0,
          L"", "check: key rotation 1 refused: the key it names" },
        { "a rotation from a key not trusted here", Plain, L"b", L"", { aToC }, L"c", 0, L"",
          "check: key rotation 1 passed over: it retires a key not trusted here" },
        { "rollback: a lower rotation signed by the kept key and a new one", Plain, L"a", Kept(2, L"d"),
          { { 1, L"d", L"c", L"d", L"c" } }, L"c", 0, Kept(2, L"d"),
          "check: listkeys.xml names rotations up to 1, none newer than the kept rotation 2; the keys stay" },
        { "the same rotation again changes nothing", Plain, L"a", Kept(1, L"c"), { aToC }, L"c", 1, Kept(1, L"c"),
          "none newer than the kept rotation 1" },
        { "a chain of two, taken by an install that missed the first", Plain, L"a", L"", { aToC, cToD }, L"d", 1,
          Kept(2, L"d"), "check: key rotation 2 taken: the list key is now " + PublicKeyBytes(L"d") },
        { "a chain of two, taken by an install that took the first", Plain, L"a", Kept(1, L"c"), { aToC, cToD }, L"d", 1,
          Kept(2, L"d"), "check: key rotation 2 taken" },
        { "a chain of two: the middle key is retired too", Plain, L"a", L"", { aToC, cToD }, L"c", 0, Kept(2, L"d"),
          "check: the list is signed only by the retired key " + PublicKeyBytes(L"c") },
        { "a chain whose first rotation is refused takes nothing", Plain, L"a", L"",
          { { 1, L"a", L"c", L"a", L"d" }, cToD }, L"d", 0, L"", "check: key rotation 2 passed over" },
    };
}

void Prepare(const UpdateScenario& s, const RotationCase& c)
{
    if (c.build == Keyed) {
        ASSERT_TRUE(CopyFileW((BinFolder() + L"\\UpdaterKeyed.exe").c_str(), s.Updater().c_str(), FALSE));
    }
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Server().WriteFile(L"quillora.dat", ReadFile(Fixture(L"quillora.dat")));
    if (c.pszListKey) WriteIni(s.Install(), L"ListKey", PublicKey(c.pszListKey).c_str());
    if (!c.kept.empty()) WriteIni(s.Install(), L"ListKeyRotation", c.kept.c_str());
    if (!c.rotations.empty()) s.Server().WriteFile(L"listkeys.xml", ListKeysXml(c.rotations));
    s.ServeList(ReadFile(Fixture(L"list.xml")));
    s.Server().WriteFile(L"updatelist.xml.sig", ReadFile(Fixture(std::wstring(L"list.xml.") + c.pszListSignedBy + L".sig")));
}
}

TEST(KeyRotation, TakenOnlyWhenNewerAndSignedByBothKeysAndThenTheOnlyKeyTrusted)
{
    for (const RotationCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        Prepare(s, c);
        EXPECT_EQ(c.dwAnswer, RunCheck(s));
        EXPECT_EQ(c.keptAfter.empty() ? L"<absent>" : c.keptAfter, s.Setting(L"ListKeyRotation"));
        const std::string log = Log(s);
        EXPECT_NE(std::string::npos, log.find(c.logLine)) << log;
        EXPECT_TRUE(s.ListFilesLeft().empty());
    }
}

// The wizard's check follows the chain as /check does: it offers the list
// that the new key signed, and the rotation is kept; the next wizard refuses
// the retired key's list.
TEST(KeyRotation, TheWizardsCheckTakesAndKeepsARotation)
{
    UpdateScenario s;
    Prepare(s, { "", Plain, L"a", L"", { { 1, L"a", L"c", L"a", L"c" } }, L"c", 1, L"", "" });
    for (const wchar_t* pszSignedBy : { L"c", L"a" }) {
        SCOPED_TRACE(std::string("a list signed by ") + static_cast<char>(pszSignedBy[0]));
        s.Server().WriteFile(L"updatelist.xml.sig", ReadFile(Fixture(std::wstring(L"list.xml.") + pszSignedBy + L".sig")));
        Process process(s.Updater(), L"", s.Install());
        const HWND hSheet = WaitForWizard(process.Id());
        ASSERT_TRUE(hSheet);
        PressWizardButton(hSheet, PSBTN_NEXT);
        ASSERT_TRUE(WaitForPage(hSheet, 1));
        const HWND hPage = CurrentPage(hSheet);
        auto offered = [&] { return ControlText(hPage, 1005) == L"New version: 1.1.0"; };
        MessageDialog error;
        WaitUntil([&] { return offered() || (error = WaitForMessageDialog(process.Id(), L"Error", 1)).hWnd != nullptr; }, 15000);
        EXPECT_EQ(pszSignedBy[0] == L'c', offered());
        if (error.hWnd) {
            EXPECT_EQ(L"The update list could not be trusted.", error.title);
            PressButton(error.hWnd, IDOK);
        } else {
            PressButton(hSheet, IDCANCEL);
            MessageDialog ask = WaitForMessageDialog(process.Id(), L"Confirmation");
            if (ask.hWnd) PressButton(ask.hWnd, IDOK);
        }
        EXPECT_EQ(0u, process.Wait(10000));
        EXPECT_EQ(Kept(1, L"c"), s.Setting(L"ListKeyRotation"));
    }
}

TEST(KeyRotation, TheChainIsReadBeforeTheSignatureAndOnlyWhereAKeyIsTrusted)
{
    struct Case {
        const char* what;
        const wchar_t* pszListKey;
        std::vector<std::string> requests;
    } cases[] = {
        { "a key in the settings", L"a", { "/updatelist.xml", "/listkeys.xml", "/updatelist.xml.sig" } },
        { "no key: unsigned lists, no chain", nullptr, { "/updatelist.xml" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        RotationCase prepared{ "", Plain, c.pszListKey, L"", { { 1, L"a", L"c", L"a", L"c" } }, L"c", 0, L"", "" };
        Prepare(s, prepared);
        RunCheck(s);
        std::vector<std::string> requests = s.Requests();
        if (requests.size() > c.requests.size()) requests.resize(c.requests.size());
        EXPECT_EQ(c.requests, requests);
    }
}

// A chain the updater cannot use leaves the keys it trusts: the list that
// the current key signed is still offered, and the log says why.
TEST(KeyRotation, AnUnusableChainLeavesTheTrustedKeys)
{
    const std::string good = ListKeysXml({ { 1, L"a", L"c", L"a", L"c" } });
    std::string foreignAttribute = good;
    foreignAttribute.replace(foreignAttribute.find(" number="), 0, " trust=\"all\"");
    std::string gap = good;
    gap.replace(gap.find("number=\"1\""), 10, "number=\"0\"");
    const struct {
        const char* what;
        std::string body;        // empty: served as a status
        const char* pszRules;    // test server rules, or null
        std::string logLine;
    } cases[] = {
        { "not XML", "listkeys", nullptr, "check: listkeys.xml cannot be used (not the XML of a chain of keys); the trusted keys stay" },
        { "an attribute of no meaning", foreignAttribute, nullptr, "a <rotation> with an attribute of no meaning" },
        { "a rotation numbered 0", gap, nullptr, "whose number is not one from 1 to 999999999" },
        { "larger than any chain", std::string(40000, ' ') + good, nullptr, "check: listkeys.xml is larger than any chain of keys" },
        { "a server error", good, R"({"listkeys.xml": {"status": 500}})", "check: listkeys.xml cannot be fetched (status 500); the trusted keys stay" },
        // Bytes keep coming, each well within the receive time-out.
        { "sent a byte a second", good, R"({"listkeys.xml": {"trickle_bytes_per_s": 1}})",
          "check: listkeys.xml did not arrive within 3000 ms; the trusted keys stay" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        RotationCase prepared{ "", Plain, L"a", L"", {}, L"a", 1, L"", "" };
        Prepare(s, prepared);
        s.Server().WriteFile(L"listkeys.xml", c.body);
        if (c.pszRules) s.Server().WriteRules(c.pszRules);
        EXPECT_EQ(1u, RunCheck(s));
        EXPECT_EQ(L"<absent>", s.Setting(L"ListKeyRotation"));
        EXPECT_NE(std::string::npos, Log(s).find(c.logLine)) << Log(s);
    }
}

// The run at Quillora's exit is not held by a slow listkeys.xml either: it
// goes on with the trusted keys and stages the update.
TEST(KeyRotation, ASlowChainDoesNotHoldTheBackgroundDownload)
{
    UpdateScenario s;
    RotationCase prepared{ "", Plain, L"a", L"", { { 1, L"a", L"c", L"a", L"c" } }, L"a", 1, L"", "" };
    Prepare(s, prepared);
    s.Server().WriteRules(R"({"listkeys.xml": {"trickle_bytes_per_s": 1}})");
    EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install(), 60000)) << Log(s);
    EXPECT_NE(std::string::npos, Log(s).find("check: listkeys.xml did not arrive within 3000 ms; the trusted keys stay"))
        << Log(s);
    EXPECT_EQ(L"<absent>", s.Setting(L"ListKeyRotation"));
}

// An unreadable kept rotation trusts nothing (rather than keys it may have
// retired), and no chain replaces it.
TEST(KeyRotation, AnUnreadableKeptRotationTrustsNoList)
{
    for (const wchar_t* pszKept : { L"1", L"01 KEY", L"x" }) {
        SCOPED_TRACE(std::string(pszKept, pszKept + wcslen(pszKept)));
        UpdateScenario s;
        RotationCase prepared{ "", Plain, L"a", L"", { { 1, L"a", L"c", L"a", L"c" } }, L"a", 0, L"", "" };
        Prepare(s, prepared);
        WriteIni(s.Install(), L"ListKeyRotation", pszKept);
        EXPECT_EQ(0u, RunCheck(s));
        EXPECT_EQ(pszKept, s.Setting(L"ListKeyRotation"));
        EXPECT_NE(std::string::npos, Log(s).find("keys: the setting ListKeyRotation is not \"NUMBER KEY\"")) << Log(s);
    }
}

namespace {
// A release of one file published into the server folder, signed with the
// fixture key signedBy (and rotated to rotateTo when given).
DWORD Publish(const UpdateScenario& s, const wchar_t* pszVersion, const wchar_t* pszSignedBy, const wchar_t* pszRotateTo,
              std::wstring* pOutput = nullptr)
{
    TempFolder release(L"rel");
    WriteFile(release / L"quillora.dat", std::string("data of ") + std::string(pszVersion, pszVersion + wcslen(pszVersion)));
    std::vector<std::wstring> arguments = { release.Path(), pszVersion, L"--server-folder", s.Server().Path(), L"--sign",
                                            Fixture(std::wstring(pszSignedBy) + L".pem") };
    if (pszRotateTo) {
        arguments.push_back(L"--rotate-to");
        arguments.push_back(Fixture(std::wstring(pszRotateTo) + L".pem"));
    }
    std::wstring output;
    const DWORD dwExit = RunPublisher(arguments, &output);
    if (pOutput) *pOutput = output;
    return dwExit;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// A second install of the same server, trusting key a and nothing else.
struct SecondInstall {
    TempFolder folder{ L"late" };
    explicit SecondInstall(const UpdateScenario& s)
    {
        CopyBuilt(L"Updater.exe", folder.Path());
        WriteFile(folder / L"quillora.dat", "1.0.0 data");
        WriteIni(folder.Path(), L"UpdateURL", s.Setting(L"UpdateURL").c_str());
        WriteIni(folder.Path(), L"ListKey", PublicKey(L"a").c_str());
    }
    DWORD Check() const { return RunProgram(folder / L"Updater.exe", L"/check", folder.Path(), 30000); }
};
}

// The release engineer's road: rotate from a to c with one release, from c
// to d with the next. An install that followed each step and one that
// missed the first both end at d; the list that a retired key signs is
// refused, and the publisher will not sign with it.
TEST(KeyRotation, ThePublishersRotationsAreFollowedAndARetiredKeyStopsWorking)
{
    UpdateScenario s;
    SecondInstall late(s);
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    WriteIni(s.Install(), L"ListKey", PublicKey(L"a").c_str());

    std::wstring output;
    ASSERT_EQ(0u, Publish(s, L"1.1.0", L"a", L"c", &output)) << Narrow(output);
    EXPECT_NE(std::wstring::npos, output.find(L"key rotation 1 in listkeys.xml")) << Narrow(output);
    EXPECT_EQ(1u, RunCheck(s)) << Log(s);
    EXPECT_EQ(Kept(1, L"c"), s.Setting(L"ListKeyRotation"));
    // The list that only the new key signed goes all the way in.
    EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install(), 60000)) << Log(s);
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install(), 60000)) << Log(s);
    EXPECT_EQ("data of 1.1.0", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));

    // The retired key cannot sign for this server folder any more, nor may
    // a list go out unsigned beside the chain.
    EXPECT_EQ(1u, Publish(s, L"1.2.0", L"a", nullptr, &output));
    EXPECT_NE(std::wstring::npos, output.find(L"has rotated the list key to " + PublicKey(L"c"))) << Narrow(output);
    {
        TempFolder release(L"rel");
        WriteFile(release / L"quillora.dat", "data of 1.2.0");
        EXPECT_EQ(2u, RunPublisher({ release.Path(), L"1.2.0", L"--server-folder", s.Server().Path() }, &output));
        EXPECT_NE(std::wstring::npos, output.find(L"listkeys.xml names the key that installs take lists from")) << Narrow(output);
    }
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_EQ(0u, RunCheck(s)) << "nothing newer was published";

    ASSERT_EQ(0u, Publish(s, L"1.2.0", L"c", L"d", &output)) << Narrow(output);
    const std::string chain = ReadFile(s.Server().Path() + L"\\listkeys.xml");
    EXPECT_EQ(1u, RunCheck(s)) << Log(s);
    EXPECT_EQ(Kept(2, L"d"), s.Setting(L"ListKeyRotation"));
    EXPECT_EQ(1u, late.Check()) << ReadFile(late.folder / L"config\\updater.log");
    EXPECT_EQ(Kept(2, L"d"), ReadIni(late.folder.Path(), L"ListKeyRotation"));

    // Later releases sign with the newest key and keep the chain as it is.
    ASSERT_EQ(0u, Publish(s, L"1.3.0", L"d", nullptr, &output)) << Narrow(output);
    EXPECT_EQ(chain, ReadFile(s.Server().Path() + L"\\listkeys.xml"));
    EXPECT_EQ(1u, late.Check());

    // Whoever holds the retired key a (or c) signs a list: refused.
    for (const wchar_t* pszRetired : { L"a", L"c" }) {
        s.ServeList(ReadFile(Fixture(L"list.xml")));
        s.Server().WriteFile(L"updatelist.xml.sig", ReadFile(Fixture(std::wstring(L"list.xml.") + pszRetired + L".sig")));
        EXPECT_EQ(0u, late.Check());
        EXPECT_NE(std::string::npos, ReadFile(late.folder / L"config\\updater.log")
                                         .find("check: the list is signed only by the retired key " + PublicKeyBytes(pszRetired)));
    }
    EXPECT_EQ(Kept(2, L"d"), ReadIni(late.folder.Path(), L"ListKeyRotation"));
}

TEST(KeyRotation, ThePublisherRefusesARotationItCannotMakeSafelyAndWritesNothing)
{
    struct Case {
        const char* what;
        std::vector<std::wstring> extra;     // after the release, the version and --server-folder
        const char* pszChain;                // listkeys.xml in the server folder first, or null
        const wchar_t* pszSays;
    } cases[] = {
        { "without --sign", { L"--rotate-to", Fixture(L"c.pem") }, nullptr, L"--rotate-to needs --sign" },
        { "to the key that signs", { L"--sign", Fixture(L"a.pem"), L"--rotate-to", Fixture(L"a.pem") }, nullptr,
          L"--rotate-to names the key of --sign" },
        { "to a key the chain retired", { L"--sign", Fixture(L"c.pem"), L"--rotate-to", Fixture(L"a.pem") }, "a-c",
          L"names a key that listkeys.xml has named before" },
        { "from a key the chain retired", { L"--sign", Fixture(L"a.pem"), L"--rotate-to", Fixture(L"d.pem") }, "a-c",
          L"has rotated the list key to" },
        { "beside a chain that cannot be read", { L"--sign", Fixture(L"a.pem"), L"--rotate-to", Fixture(L"c.pem") },
          "junk", L"listkeys.xml: is no chain of keys" },
        { "an encrypted new key", { L"--sign", Fixture(L"a.pem"), L"--rotate-to", Fixture(L"enc-sec1.pem") }, nullptr,
          L"the key is encrypted" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder release(L"rel"), server(L"srv");
        WriteFile(release / L"quillora.dat", "1.1.0 data");
        std::string chain;
        if (c.pszChain) {
            chain = std::string(c.pszChain) == "junk" ? "<listkeys/>" : ListKeysXml({ { 1, L"a", L"c", L"a", L"c" } });
            WriteFile(server / L"listkeys.xml", chain);
        }
        std::vector<std::wstring> arguments = { release.Path(), L"1.1.0", L"--server-folder", server.Path() };
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        std::wstring output;
        EXPECT_EQ(1u, RunPublisher(arguments, &output)) << Narrow(output);
        EXPECT_NE(std::wstring::npos, output.find(c.pszSays)) << Narrow(output);
        EXPECT_FALSE(Exists(server / L"updatelist.xml"));
        EXPECT_FALSE(Exists(server / L"quillora.dat"));
        EXPECT_EQ(chain, c.pszChain ? ReadFile(server / L"listkeys.xml") : std::string());
    }
}
