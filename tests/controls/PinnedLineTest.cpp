// An install held at the 1.1 line by TargetVersionPrefix, against a server
// whose publisher has put out 1.1.0, 1.1.1 and 1.2.0 in turn: the line's
// list offers 1.1.1 to "/check" and the wizard, its files come from the
// line's folder, and once 1.1.1 is installed the user learns that updates
// are held there. A server without line lists, or a line list that is not
// signed where a key is trusted, changes nothing.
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
    // Each byte becomes one wide character, which is right only while the key files are plain
    // ASCII.
    const std::string text = ReadFile(Fixture(std::wstring(pszName) + L".pub"));
    return std::wstring(text.begin(), text.end());
}

// Large enough to be sent as a patch or a compressed copy.
std::string ReleaseData(const std::wstring& version)
{
    const std::string narrow = Utf8(version);
    std::string text;
    for (int i = 0; i < 500; ++i) text += "layer " + std::to_string(i) + (i % 50 ? "\n" : " of Quillora " + narrow + "\n");
    return text;
}

std::string InkPlugin(const std::wstring& version)
{
    return "ink plug-in " + Utf8(version);
}

// The three releases published in turn, signed with key a, each with
// patches from those before; the install holds 1.1.0 and trusts key a.
void PublishThreeReleases(const UpdateScenario& s, const TempFolder& releases)
{
    // Grows by one folder a pass: 1.1.0 gets no patch, 1.1.1 one from 1.1.0, and 1.2.0 one from
    // each of the two before it.
    std::vector<std::wstring> earlier;
    for (const wchar_t* pszVersion : { L"1.1.0", L"1.1.1", L"1.2.0" }) {
        const std::wstring release = releases / pszVersion;
        WriteFile(release + L"\\quillora.dat", ReleaseData(pszVersion));
        WriteFile(release + L"\\plugins\\ink.dll", InkPlugin(pszVersion));
        std::vector<std::wstring> arguments = { release, pszVersion, L"--server-folder", s.Server().Path(), L"--sign",
                                                Fixture(L"a.pem") };
        for (const std::wstring& e : earlier) arguments.insert(arguments.end(), { L"--delta-from", e });
        std::wstring output;
        // A fatal failure leaves only this function, so each caller has to look at HasFatalFailure
        // before it goes on with a half-filled server.
        ASSERT_EQ(0u, RunPublisher(arguments, &output)) << Utf8(output);
        earlier.push_back(release);
    }
    s.Installed(L"\\quillora.dat", ReleaseData(L"1.1.0"));
    s.Installed(L"\\plugins\\ink.dll", InkPlugin(L"1.1.0"));
    // The install is put at the oldest of the three releases, so that both 1.1.1 inside the line
    // and 1.2.0 outside it are newer.
    WriteIni(s.Install(), L"version", L"1.1.0");
    WriteIni(s.Install(), L"ListKey", PublicKey(L"a").c_str());
}

bool LogHas(const UpdateScenario& s, const std::string& text)
{
    return Log(s).find(text) != std::string::npos;
}
}

// Follows one install through the whole life of a pin: offered 1.1.1, staged and installed through
// the wizard, then told that it is held. The steps build on each other, so their order matters.
TEST(PinnedLine, TheLineOffersItsNewestReleaseThenSaysUpdatesAreHeldThere)
{
    // Declared before the scenario and so destroyed after it: the policy stays in force until the
    // scenario is gone, then the registry is put back.
    CMachinePolicy policy;
    policy.SetText(L"TargetVersionPrefix", L"1.1.");
    UpdateScenario s;
    TempFolder releases(L"rel");
    PublishThreeReleases(s, releases);
    if (HasFatalFailure()) return;

    EXPECT_EQ(1u, RunCheck(s)) << Log(s);
    // The log has to name both releases: the one the top list offers and the one the line offers
    // in its place.
    EXPECT_TRUE(LogHas(s, "check: the list offers 1.2.0, outside the TargetVersionPrefix 1.1.; the release line 1.1 "
                          "offers 1.1.1")) << Log(s);
    const WizardOutcome offer = RunWizardCheck(s);
    EXPECT_EQ(L"New version: 1.1.1", offer.status);
    EXPECT_FALSE(offer.bFinishOnly);

    ASSERT_TRUE(installtest::StageThroughWizard(s));
    // Every file came from the line's folder: the top holds 1.2.0's.
    for (const std::string& path : s.Requests()) {
        // The top folder may be asked for these three only; rfind with position 0 tests whether
        // any other path begins with the line's folder.
        const bool bList = path == "/updatelist.xml" || path == "/updatelist.xml.sig" || path == "/listkeys.xml";
        EXPECT_TRUE(bList || path.rfind("/lines/1.1/", 0) == 0) << path;
    }
    // The line's list is checked by its own signature; the top list's being good is not enough.
    EXPECT_TRUE(installtest::HasRequested(s, "/lines/1.1/updatelist.xml.sig"));
    std::wstring message;
    EXPECT_EQ(0u, installtest::RunInstall(s, message));
    EXPECT_EQ(L"", message);
    installtest::EndQuilloraOf(s);
    EXPECT_EQ(ReleaseData(L"1.1.1"), ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(InkPlugin(L"1.1.1"), ReadFile(s.InstallPath(L"\\plugins\\ink.dll")));
    EXPECT_EQ(L"1.1.1", s.Setting(L"version"));

    // At 1.1.1 with 1.2.0 out: held, in the user's language.
    EXPECT_EQ(0u, RunCheck(s));
    // The closing line break is part of the text looked for, so nothing may follow the sentence on
    // its line.
    EXPECT_TRUE(LogHas(s, "check: updates are held at version 1.1 by the machine's policy; 1.2.0 is not offered\r\n"))
        << Log(s);
    // Being held counts as having no update, so the answer is 0 as for an install that is up to
    // date.
    EXPECT_TRUE(LogHas(s, "end: /check answers 0")) << Log(s);
    const struct {
        const wchar_t* language;
        const wchar_t* held;
    } languages[] = {
        { L"en", L"Updates are held at version 1.1 by your administrator." },
        { L"de", L"Ihr Administrator hält Updates bei Version 1.1 fest." },
        { L"fr", L"Votre administrateur bloque les mises à jour à la version 1.1." },
        { L"es", L"Su administrador mantiene las actualizaciones en la versión 1.1." },
        { L"it", L"L'amministratore ha bloccato gli aggiornamenti alla versione 1.1." },
        { L"pt-BR", L"Seu administrador mantém as atualizações na versão 1.1." },
        { L"ru", L"Администратор оставил обновления на версии 1.1." },
        { L"ja", L"管理者により、更新はバージョン 1.1 に固定されています。" },
        { L"zh-CN", L"管理员已将更新保持在版本 1.1。" },
    };
    // One install serves for the nine languages: a held wizard run changes nothing, so only the
    // Language setting differs between passes.
    for (const auto& l : languages) {
        SCOPED_TRACE(Utf8(l.language));
        WriteIni(s.Install(), L"Language", l.language);
        const WizardOutcome held = RunWizardCheck(s);
        EXPECT_EQ(l.held, held.status) << Utf8(held.status);
        // A held install gets a plain last page with nothing to do but finish, and no error
        // dialog.
        EXPECT_TRUE(held.bFinishOnly);
        EXPECT_EQ(L"", held.dialogTitle);
        EXPECT_EQ(0u, held.dwExitCode);
    }
    EXPECT_EQ(L"1.1.1", s.Setting(L"version"));
}

// Spoils the line's part of the server in three ways. The updater must not fall back to the top
// list's 1.2.0, although that list is still there and properly signed.
TEST(PinnedLine, WithoutAUsableLineListNothingIsOffered)
{
    // A line that does not exist reads as no new version, whereas a line list that fails its
    // signature check is reported as untrusted.
    enum Wizard { NoNewVersion, Untrusted };
    struct Case {
        const char* what;
        // Runs on the finished server folder; a plain function pointer, so the lambdas cannot
        // capture anything.
        void (*spoil)(const UpdateScenario&);
        Wizard nWizard;
        const char* logged;
    } cases[] = {
        { "a server without line lists", [](const UpdateScenario& s) { RemoveTree(s.Server().Path() + L"\\lines"); },
          NoNewVersion, "/lines/1.1/updatelist.xml answers 404); nothing outside the line is offered" },
        { "a line list without its signature", [](const UpdateScenario& s) {
              // The list itself stays, unlike in the case above, so the 404 concerns the signature
              // alone and the result is Untrusted.
              DeleteFileW((s.Server().Path() + L"\\lines\\1.1\\updatelist.xml.sig").c_str());
          }, Untrusted, "check: the list's signature file is missing (404)" },
        { "a line list beside another list's signature", [](const UpdateScenario& s) {
              // This signature was made with the trusted key a, but over the top list's bytes. It
              // shows that a good key is not enough: the signature must belong to this very list.
              s.Server().WriteFile(L"lines/1.1/updatelist.xml.sig", ReadFile(s.Server().Path() + L"\\updatelist.xml.sig"));
          }, Untrusted, "check: the list's signature does not verify" },
    };
    CMachinePolicy policy;
    policy.SetText(L"TargetVersionPrefix", L"1.1.");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        TempFolder releases(L"rel");
        PublishThreeReleases(s, releases);
        if (HasFatalFailure()) return;
        // Must follow the publishing, since it removes or overwrites files that the publisher has
        // just written.
        c.spoil(s);
        EXPECT_EQ(0u, RunCheck(s));
        EXPECT_TRUE(LogHas(s, c.logged)) << Log(s);
        EXPECT_TRUE(LogHas(s, "end: /check answers 0")) << Log(s);
        // The held message is for an install that has its line's newest release. Here the line
        // could not be read, so the log must not claim that.
        EXPECT_FALSE(LogHas(s, "held at version")) << Log(s);
        const WizardOutcome wizard = RunWizardCheck(s);
        if (c.nWizard == NoNewVersion) {
            EXPECT_EQ(L"No new version", wizard.status);
            EXPECT_TRUE(wizard.bFinishOnly);
            EXPECT_EQ(L"", wizard.dialogTitle);
        } else {
            EXPECT_EQ(L"The update list could not be trusted.", wizard.dialogTitle);
        }
        EXPECT_EQ(0u, wizard.dwExitCode);
        EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
        // No staging folder was recorded either, so a later install run has nothing pending from
        // this offer.
        EXPECT_EQ(L"", ReadIni(s.Install(), L"update-cache", L""));
    }
}

// The run at Quillora's exit takes the line's files as the wizard does, and
// a fix published for the line alone once 1.2.0 is out.
TEST(PinnedLine, TheBackgroundDownloadStagesTheLinesRelease)
{
    CMachinePolicy policy;
    policy.SetText(L"TargetVersionPrefix", L"1.1");
    UpdateScenario s;
    TempFolder releases(L"rel");
    PublishThreeReleases(s, releases);
    if (HasFatalFailure()) return;
    // Here 1 means that an update was staged; the install run below then works from what this run
    // left.
    EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install(), 30000)) << Log(s);
    std::wstring message;
    EXPECT_EQ(0u, installtest::RunInstall(s, message));
    EXPECT_EQ(L"", message);
    installtest::EndQuilloraOf(s);
    EXPECT_EQ(ReleaseData(L"1.1.1"), ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(L"1.1.1", s.Setting(L"version"));
    // The install now has the line's newest release, so the same command answers 0 although 1.2.0
    // is on the server.
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/download", s.Install(), 30000)) << "held: nothing to do";
    EXPECT_TRUE(LogHas(s, "check: updates are held at version 1.1 by the machine's policy")) << Log(s);

    // A fix for the held line, published beside 1.2.0.
    const std::wstring fix = releases / L"1.1.2";
    WriteFile(fix + L"\\quillora.dat", ReleaseData(L"1.1.2"));
    // The plug-in keeps its 1.1.1 content, so quillora.dat is the only one of the two files that
    // the fix changes.
    WriteFile(fix + L"\\plugins\\ink.dll", InkPlugin(L"1.1.1"));
    std::wstring output;
    // Published after 1.2.0 but with a lower version, for the line alone. The patch is made from
    // 1.1.1, the release the install holds by now.
    ASSERT_EQ(0u, RunPublisher({ fix, L"1.1.2", L"--server-folder", s.Server().Path(), L"--line-only", L"--sign",
                                 Fixture(L"a.pem"), L"--delta-from", releases / L"1.1.1" }, &output))
        << Utf8(output);
    // The same install that was just held is offered the fix: being held is worked out from the
    // line's list at each run and is no lasting state.
    EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install(), 30000)) << Log(s);
    EXPECT_EQ(0u, installtest::RunInstall(s, message));
    installtest::EndQuilloraOf(s);
    EXPECT_EQ(ReleaseData(L"1.1.2"), ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(L"1.1.2", s.Setting(L"version"));
}

// A rotation of the list key published with a newer release: the held
// install takes it from the top's listkeys.xml and then trusts only the new
// key, so the kept line's list (its bytes as they were) is signed anew.
TEST(PinnedLine, ARotationSignsTheKeptLinesAnewSoAHeldInstallFollowsIt)
{
    CMachinePolicy policy;
    policy.SetText(L"TargetVersionPrefix", L"1.1.");
    UpdateScenario s;
    TempFolder releases(L"rel");
    PublishThreeReleases(s, releases);
    if (HasFatalFailure()) return;
    const std::wstring line11 = s.Server().Path() + L"\\lines\\1.1\\updatelist.xml";
    // Read before the rotation, to be compared with the file afterwards.
    const std::string list11 = ReadFile(line11);
    const std::wstring release = releases / L"1.3.0";
    WriteFile(release + L"\\quillora.dat", ReleaseData(L"1.3.0"));
    WriteFile(release + L"\\plugins\\ink.dll", InkPlugin(L"1.3.0"));
    std::wstring output;
    // Signs with the old key a and names c as its successor. 1.3.0 lies outside the 1.1 line, so
    // this publish has no new release for the held install, only a new key.
    ASSERT_EQ(0u, RunPublisher({ release, L"1.3.0", L"--server-folder", s.Server().Path(), L"--sign", Fixture(L"a.pem"),
                                 L"--rotate-to", Fixture(L"c.pem") }, &output))
        << Utf8(output);
    EXPECT_NE(std::wstring::npos, output.find(L"signed anew with the list key: " + line11 + L".sig")) << Utf8(output);
    EXPECT_EQ(list11, ReadFile(line11)) << "only the signature changes";

    // Both things happen in one check: the rotation is taken, and the line's list, now signed with
    // the new key, still offers 1.1.1.
    EXPECT_EQ(1u, RunCheck(s)) << Log(s);
    EXPECT_TRUE(LogHas(s, "check: key rotation 1 taken")) << Log(s);
    EXPECT_TRUE(LogHas(s, "the release line 1.1 offers 1.1.1")) << Log(s);
    // The setting holds the rotation's number, a space and the new key, while ListKey itself is
    // not what records the change.
    EXPECT_EQ(L"1 " + PublicKey(L"c"), s.Setting(L"ListKeyRotation"));
    // Starts with the rotation already stored, so it shows that the kept key also serves a later
    // run.
    EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install(), 30000)) << Log(s);
}

// A line list that no key of the chain signed is not signed anew: the
// publish stops before it writes anything.
TEST(PinnedLine, ARotationBesideALineListNoKeyOfTheChainSignedWritesNothing)
{
    // No policy is set, because this test runs the publisher alone and never the updater.
    UpdateScenario s;
    TempFolder releases(L"rel");
    PublishThreeReleases(s, releases);
    if (HasFatalFailure()) return;
    const struct {
        const char* what;
        // Only whether this is null counts. The text is never written: a row that is not null gets
        // the signature of the 1.2 line.
        const char* signature;   // lines/1.1's, null: removed
        const wchar_t* says;
    } cases[] = {
        { "no signature", nullptr, L"lines\\1.1\\updatelist.xml.sig is missing" },
        { "another list's signature", "", L"lines\\1.1\\updatelist.xml.sig verifies with no key of listkeys.xml" },
    };
    // Read once for both cases, which share one server folder; a refused publish must leave it as
    // it was, so the second case starts from the same list.
    const std::string top = ReadFile(s.Server().Path() + L"\\updatelist.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring signature = s.Server().Path() + L"\\lines\\1.1\\updatelist.xml.sig";
        // Made with key a, but over the 1.2 line's list, so it verifies for no key when held
        // against the 1.1 line's list.
        if (c.signature) WriteFile(signature, ReadFile(s.Server().Path() + L"\\lines\\1.2\\updatelist.xml.sig"));
        else DeleteFileW(signature.c_str());
        const std::wstring release = releases / L"1.3.0";
        WriteFile(release + L"\\quillora.dat", ReleaseData(L"1.3.0"));
        std::wstring output;
        // The publisher answers 2 when it refuses. The checks below look at three places a publish
        // would have touched: the key list, the new line's folder and the top list.
        EXPECT_EQ(2u, RunPublisher({ release, L"1.3.0", L"--server-folder", s.Server().Path(), L"--sign",
                                     Fixture(L"a.pem"), L"--rotate-to", Fixture(L"c.pem") }, &output))
            << Utf8(output);
        EXPECT_NE(std::wstring::npos, output.find(c.says)) << Utf8(output);
        EXPECT_FALSE(Exists(s.Server().Path() + L"\\listkeys.xml"));
        EXPECT_FALSE(Exists(s.Server().Path() + L"\\lines\\1.3"));
        EXPECT_EQ(top, ReadFile(s.Server().Path() + L"\\updatelist.xml"));
    }
}

TEST(PinnedLine, WhatTheTopListSaysOfItsReleaseIsNotSaidOfTheLines)
{
    // 1.2.0 is important and cannot be skipped; the line's 1.1.1, which the
    // held install is offered, is a plain update.
    CMachinePolicy policy;
    policy.SetText(L"TargetVersionPrefix", L"1.1.");
    UpdateScenario s;
    TempFolder releases(L"rel");
    PublishThreeReleases(s, releases);
    if (HasFatalFailure()) return;
    std::wstring output;
    // Publishes 1.2.0 a second time from the same folder, now marked important. The line's 1.1.1
    // is not published again, so the mark stands in the top list only.
    ASSERT_EQ(0u, RunPublisher({ releases / L"1.2.0", L"1.2.0", L"--server-folder", s.Server().Path(), L"--sign",
                                 Fixture(L"a.pem"), L"--important", L"--replace-newer" }, &output))
        << Utf8(output);

    // Skips the offer through the wizard. This works only if the mark on 1.2.0 was not carried
    // over, since an important release has no skip button.
    const OfferSeen seen = SeeOffer(s, BySkipping);
    EXPECT_EQ(L"New version: 1.1.1", seen.status);
    EXPECT_EQ(L"", seen.notice);
    EXPECT_TRUE(seen.bSkipButton);
    EXPECT_EQ(L"1.1.1", s.Setting(L"skipped-version"));
    // The version remembered as skipped is 1.1.1, the one shown, so the silent check now has
    // nothing left to offer.
    EXPECT_EQ(0u, RunCheck(s)) << "the line's release is skipped";
}
