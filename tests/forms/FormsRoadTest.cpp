// An update published with compressed copies and patches, taken by the
// wizard, the finish page and "/install": each file arrives in its smallest
// form that works and is installed byte for byte.
#include "FaultScenario.h"
#include "FormSamples.h"
#include "HostileForms.h"
#include "Publish.h"
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <prsht.h>

using namespace testsupport;
using namespace formsamples;
using namespace hostileforms;

namespace {
// Pages are told apart by these numbers: the wizard is started with the first and WaitForPage
// waits for either one.
const int kPageDownload = 2, kPageFinish = 3;

// Three builds of a program and of a text with scattered edits.
struct Builds {
    // Each build is made from the one before it, so build 2 carries the edits of both steps.
    // NextBuild moves a block without changing the length and inserts 300 bytes, which gives
    // 400000, 400300 and 400600 bytes.
    std::string program[3];
    std::string notes[3];
    Builds()
    {
        program[0] = ProgramBytes(400000, 21);
        program[1] = NextBuild(program[0], 6);
        program[2] = NextBuild(program[1], 7);
        std::string text;
        for (int i = 0; i < 4000; ++i) text += "Line " + std::to_string(i) + " of the release notes.\r\n";
        notes[0] = text;
        // The text keeps its length and the marks add up: build 1 has '#' at 1000, 8919, 16838 and
        // so on, and build 2 has those and also 2000, 9919, 17838.
        for (int n = 1; n < 3; ++n) {
            notes[n] = notes[n - 1];
            for (size_t at = 1000 * n; at < notes[n].size(); at += 7919) notes[n][at] = '#';
        }
    }
};

const Builds& TheBuilds()
{
    // Made on the first call and kept until the process ends, so references to it stay valid and
    // each case hashes and compares the same bytes.
    static const Builds builds;
    return builds;
}

// nBuild indexes the arrays of Builds and must be 0 to 2. same.dat never differs between builds,
// so an update has no reason to fetch it, which the test checks in the server's requests.
void WriteRelease(const std::wstring& folder, int nBuild)
{
    WriteFile(folder + L"\\app.exe", TheBuilds().program[nBuild]);
    WriteFile(folder + L"\\docs\\notes.txt", TheBuilds().notes[nBuild]);
    WriteFile(folder + L"\\same.dat", "the same in every build");
}

// What ChangeServer does to the published folder before the wizard runs. The damaged, missing and
// other-contents patches must make the updater fall back to the copy; a patch that breaks once
// must still be the form taken.
enum ServerChange { AsPublished, PatchDamaged, PatchMissing, PatchToOtherContents, NoForms, PatchBreaksOnce };

struct RoadCase {
    const char* pszName;
    std::vector<int> earlier;   // builds given to --delta-from, in order
    int nInstalled;             // the installed build; -1: build 1 changed locally
    ServerChange change;
    const char* pszProgramForm; // how app.exe must arrive: "patch", "copy" or "plain"
};

// GoogleTest prints a parameter through this operator, which it finds because it stands in the
// namespace of RoadCase. Without it a failure would show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const RoadCase& c) { return out << c.pszName; }

class FormsRoad : public ::testing::TestWithParam<RoadCase> {};

// The name joins the SHA-1 of the result, which is build 2 here, and that of the base. It has no
// leading slash, so it serves as a file name and as a key of the server's rules; the test puts a
// slash before it to compare it with requests.
std::string ProgramPatchName(int nBase)
{
    return "update-forms/" + Sha1Hex(TheBuilds().program[2]) + "-" + Sha1Hex(TheBuilds().program[nBase]) + ".patch";
}

// Replaces the listed size and SHA-1 of one form, as a server whose list
// was edited by hand would; what it decodes to stays listed.
void Relist(std::string& list, const std::string& target, const std::string& base, const std::string& bytes)
{
    const std::string key = "target=\"" + target + "\" base=\"" + base + "\"";
    const size_t nAt = list.find(key);
    ASSERT_NE(std::string::npos, nAt);
    const size_t nEnd = list.find("/>", nAt);
    const size_t nDecoded = list.find(" decoded-size=", nAt);
    // Fails also when the attribute is not found or belongs to a later entry, since npos and such
    // an offset both lie past nEnd.
    ASSERT_LT(nDecoded, nEnd);
    // Starts at the blank before decoded-size, so the entry put together below keeps its
    // attributes apart.
    const std::string decoded = list.substr(nDecoded, nEnd - nDecoded);
    list.replace(nAt, nEnd - nAt, key + " size=\"" + std::to_string(bytes.size()) + "\" sha1=\"" + Sha1Hex(bytes) + "\"" + decoded);
}

// Runs after publishing and before the wizard. Its patch is the one from the installed build; a
// locally changed install counts as build 1. A failed ASSERT leaves only this function, so the
// caller has to check HasFatalFailure.
void ChangeServer(const UpdateScenario& s, const RoadCase& c, const std::wstring& temp)
{
    const std::wstring server = s.Server().Path();
    const int nBase = c.nInstalled < 0 ? 1 : c.nInstalled;
    const std::string name = ProgramPatchName(nBase);
    const std::wstring patch = server + L"\\" + std::wstring(name.begin(), name.end());
    std::string list = ReadFile(server + L"\\updatelist.xml");
    switch (c.change) {
    case AsPublished:
        return;
    case PatchDamaged: {
        std::string bytes = ReadFile(patch);
        // Flips one bit in the middle and keeps the length, so the size alone cannot give the
        // damage away.
        bytes[bytes.size() / 2] ^= 0x10;
        WriteFile(patch, bytes);
        return;
    }
    case PatchMissing:
        DeleteFileW(patch.c_str());
        return;
    case PatchToOtherContents: {
        // A well-formed patch, listed with its own size and SHA-1, that
        // decodes to build 0 instead.
        const std::wstring other = temp + L"\\other";
        std::wstring output;
        // Needs the release folders that the test wrote under temp. With build 1 installed this
        // makes a patch from build 1 to build 0, whose result has 400000 bytes where the list
        // promises the 400600 of build 2.
        ASSERT_EQ(0u, RunPublisher({ temp + L"\\r0", L"1.0.1", L"--server-folder", other, L"--delta-from", temp + L"\\r" + std::to_wstring(nBase) }, &output)) << output;
        const std::string otherName = "update-forms/" + Sha1Hex(TheBuilds().program[0]) + "-" + Sha1Hex(TheBuilds().program[nBase]) + ".patch";
        const std::string bytes = ReadFile(other + L"\\" + std::wstring(otherName.begin(), otherName.end()));
        ASSERT_FALSE(bytes.empty());
        WriteFile(patch, bytes);
        // With its size and SHA-1 listed, the patch matches its entry as a download; only what it
        // decodes to is wrong.
        Relist(list, Sha1Hex(TheBuilds().program[2]), Sha1Hex(TheBuilds().program[nBase]), bytes);
        s.ServeList(list);
        return;
    }
    // The first transfer ends after 100 bytes and later ones run through, so the patch is still
    // expected to arrive.
    case PatchBreaksOnce:
        // Resumed like a plain file: the second request asks for the rest.
        s.Server().WriteRules("{\"" + name + "\": {\"drop_after_bytes\": 100, \"drop_requests\": 1}}");
        return;
    case NoForms: {
        const size_t nStart = list.find("  <forms>");
        const size_t nEnd = list.find("</forms>\r\n");
        ASSERT_NE(std::string::npos, nStart);
        // The 10 is the length of the closing tag with its line end, so the whole block goes. The
        // form files stay on the server, but the list no longer names them.
        list.erase(nStart, nEnd + 10 - nStart);
        s.ServeList(list);
        return;
    }
    }
}

bool Requested(const UpdateScenario& s, const std::string& path)
{
    for (const std::string& r : s.Requests()) {
        if (r == path) return true;
    }
    return false;
}

// The release's pack of small files, asked for in any range.
bool RequestedPack(const UpdateScenario& s)
{
    // The rest of the pack's name is not known here, so the start of the path decides.
    for (const std::string& r : s.Requests()) {
        if (r.rfind("/update-forms/pack-", 0) == 0) return true;
    }
    return false;
}

// Next through check and download, then Finish; true when the download completed.
bool RunWizard(const UpdateScenario& s)
{
    faults::WizardRun run(s.Updater(), s.Install(), kPageDownload);
    if (!run.hSheet || !WaitForPage(run.hSheet, kPageDownload)) return false;
    // The sheet is asked anew for its current page at each poll. The expectations after it record
    // a failure without leaving, so the run still goes on to Next and Finish.
    const bool bComplete = WaitUntil([&] { return ControlText(CurrentPage(run.hSheet), 1015) == L"File progress: complete"; }, 30000);
    EXPECT_EQ(L"Total progress: complete", ControlText(CurrentPage(run.hSheet), 1018));
    EXPECT_EQ(L"100%", ControlText(CurrentPage(run.hSheet), 1020)) << "the total counts the bytes fetched";
    if (!bComplete || !faults::WaitForEnabled(run.hSheet, kWizNext)) return false;
    PressWizardButton(run.hSheet, PSBTN_NEXT);
    if (!WaitForPage(run.hSheet, kPageFinish)) return false;
    PressWizardButton(run.hSheet, PSBTN_FINISH);
    return run.process.Wait(10000) == 0;
}
}

// Publishes build 2 with the case's earlier builds, changes the server, lays out the installed
// files and runs the wizard. The requests and the log are checked before "/install" runs, the
// installed bytes after it.
TEST_P(FormsRoad, EachFileArrivesInItsFormAndIsInstalledByteForByte)
{
    const RoadCase& c = GetParam();
    const Builds& builds = TheBuilds();
    TempFolder temp(L"road");
    UpdateScenario s;
    for (int n = 0; n < 3; ++n) WriteRelease(temp / (L"r" + std::to_wstring(n)), n);
    std::vector<std::wstring> arguments = { temp / L"r2", L"1.1.0", L"--server-folder", s.Server().Path() };
    for (int n : c.earlier) {
        arguments.push_back(L"--delta-from");
        arguments.push_back(temp / (L"r" + std::to_wstring(n)));
    }
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher(arguments, &output)) << output;
    ChangeServer(s, c, temp.Path());
    if (HasFatalFailure()) return;

    const int nInstalled = c.nInstalled < 0 ? 1 : c.nInstalled;
    std::string program = builds.program[nInstalled];
    // One changed bit gives the file a SHA-1 that no published patch has as its base, though its
    // size is still that of build 1. The copy, which needs no base, is then the form to expect.
    if (c.nInstalled < 0) program[10] ^= 1;
    s.Installed(L"\\app.exe", program);
    s.Installed(L"\\docs\\notes.txt", builds.notes[nInstalled]);
    s.Installed(L"\\same.dat", "the same in every build");

    ASSERT_TRUE(RunWizard(s));
    const std::string copy = "/update-forms/" + Sha1Hex(builds.program[2]) + ".xz";
    const std::string patch = "/" + ProgramPatchName(nInstalled);
    const std::string form = c.pszProgramForm;
    // In these cases the patch must be requested although app.exe ends up arriving as a copy. In
    // the others a request for the patch has to mean that the patch was the form taken.
    const bool bPatchFails = c.change == PatchDamaged || c.change == PatchMissing || c.change == PatchToOtherContents;
    EXPECT_EQ(form == "patch" || bPatchFails, Requested(s, patch)) << "the patch is tried first";
    // A copy comes alone or as a piece of the pack, with the other files that need one.
    EXPECT_EQ(form == "copy", (Requested(s, copy) || RequestedPack(s)) && !Requested(s, "/app.exe"));
    EXPECT_EQ(form == "plain", Requested(s, "/app.exe"));
    EXPECT_FALSE(Requested(s, "/same.dat"));
    // The log gives "-" for a request without a range. The expected text therefore means exactly
    // two requests: one for the whole patch, then one from byte 100, where the rule cut the first.
    if (c.change == PatchBreaksOnce) {
        std::string ranges;
        for (const AccessEntry& entry : s.Server().AccessLog()) {
            if (entry.path == patch) ranges += entry.range + " ";
        }
        EXPECT_EQ("- bytes=100- ", ranges) << "the patch's transfer was resumed where it broke";
    }
    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    // Compared both ways: a failed patch must leave this line, and a resumed transfer or a list
    // without forms must not.
    EXPECT_EQ(bPatchFails, log.find("the next form is tried") != std::string::npos) << log;

    Process install(s.Updater(), L"/install", s.Install());
    EXPECT_EQ(0u, install.Wait(15000));
    // Compared inside EXPECT_TRUE so that a failure does not print hundreds of thousands of bytes.
    EXPECT_TRUE(ReadFile(s.InstallPath(L"\\app.exe")) == builds.program[2]);
    EXPECT_TRUE(ReadFile(s.InstallPath(L"\\docs\\notes.txt")) == builds.notes[2]);
    EXPECT_EQ("the same in every build", ReadFile(s.InstallPath(L"\\same.dat")));
    EXPECT_EQ(std::vector<std::wstring>(), s.StagingLeftovers()) << "only the rollback set stays";
}

// The numbers in braces are the earlier builds, followed by the installed one: { 1, 0 }, 0
// publishes patches from builds 1 and 0 and expects the one from build 0. The names become part of
// the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Forms, FormsRoad, ::testing::Values(
    RoadCase{ "PatchTaken", { 1 }, 1, AsPublished, "patch" },
    RoadCase{ "CopyWhereNoPatchFits", {}, 1, AsPublished, "copy" },
    RoadCase{ "PlainWhereNeitherExists", { 1 }, 1, NoForms, "plain" },
    RoadCase{ "LocallyChangedFileTakesTheCopy", { 1 }, -1, AsPublished, "copy" },
    RoadCase{ "DamagedPatchFallsBack", { 1 }, 1, PatchDamaged, "copy" },
    RoadCase{ "MissingPatchFallsBack", { 1 }, 1, PatchMissing, "copy" },
    RoadCase{ "PatchToOtherContentsFallsBack", { 1 }, 1, PatchToOtherContents, "copy" },
    RoadCase{ "PatchFromTheSecondEarlierRelease", { 1, 0 }, 0, AsPublished, "patch" },
    RoadCase{ "PatchResumedAfterABreak", { 1 }, 1, PatchBreaksOnce, "patch" }),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.pszName); });

namespace {
// The bytes of the largest file the wizard's lanes are decoding into.
long long LargestLaneFile(const UpdateScenario& s)
{
    // Stays -1 when there is no such file, which differs from 0 for an empty one; the cancel test
    // relies on this. A file that vanishes after the listing also counts as -1 and leaves the
    // maximum alone.
    long long nLargest = -1;
    for (const std::wstring& file : ListFiles(s.InstallPath(L"\\update"))) {
        if (file.rfind(L"\\update\\download", 0) == 0)
            nLargest = std::max(nLargest, FileBytes(s.InstallPath(L"\\update") + file));
    }
    return nLargest;
}
}

// Published without --delta-from, so there is no patch and app.exe has to come from its compressed
// copy, the form this test replaces.
TEST(FormsRoadCancel, ACancelDuringALongDecodeEndsTheWizardAtOnceAndLeavesNoPart)
{
    TempFolder temp(L"road");
    UpdateScenario s;
    WriteRelease(temp / L"r2", 2);
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ temp / L"r2", L"1.1.0", L"--server-folder", s.Server().Path() }, &output)) << output;

    // The program's copy replaced by one that decodes for long, listed with
    // its own size, SHA-1 and decoded size.
    const long long nLong = 1024LL * 1024 * 1024;
    // A gibibyte of zeros compresses to some tens of kilobytes, so the download is short and
    // nearly all of the time goes into decoding.
    const std::string copy = ZerosCopy(static_cast<uint64_t>(nLong));
    ASSERT_FALSE(copy.empty());
    const std::string target = Sha1Hex(TheBuilds().program[2]);
    WriteFile(s.Server().Path() + L"\\update-forms\\" + std::wstring(target.begin(), target.end()) + L".xz", copy);
    std::string list = ReadFile(s.Server().Path() + L"\\updatelist.xml");
    const std::string key = "<compressed target=\"" + target + "\"";
    const size_t nAt = list.find(key);
    ASSERT_NE(std::string::npos, nAt);
    // Replaces the entry up to its closing mark, which stays. A copy has no base, so its target
    // alone finds it.
    list.replace(nAt, list.find("/>", nAt) - nAt, key + " size=\"" + std::to_string(copy.size()) + "\" sha1=\"" +
                 Sha1Hex(copy) + "\" decoded-size=\"" + std::to_string(nLong) + "\"");
    // The list gives the file that size too, as a hostile unsigned list may.
    const std::string size = "<size>" + std::to_string(TheBuilds().program[2].size()) + "</size>";
    const size_t nSize = list.find(size);
    ASSERT_NE(std::string::npos, nSize);
    // The item is found by its size: 400600 becomes 1073741824, the same number as the decoded
    // size given above.
    list.replace(nSize, size.size(), "<size>" + std::to_string(nLong) + "</size>");
    s.ServeList(list);
    s.Installed(L"\\app.exe", TheBuilds().program[1]);
    s.Installed(L"\\docs\\notes.txt", TheBuilds().notes[1]);

    faults::WizardRun run(s.Updater(), s.Install(), kPageDownload);
    ASSERT_TRUE(run.hSheet && WaitForPage(run.hSheet, kPageDownload));
    // The copy itself is far smaller than 16 MiB, so a file this large can only hold decoded
    // bytes. It is also just a 64th of the whole, which leaves the cancel plenty of decoding to
    // interrupt.
    ASSERT_TRUE(WaitUntil([&] { return LargestLaneFile(s) >= 16 * 1024 * 1024; }, 30000, 5)) << "decoding";
    // Posted, not sent: a sent message would not return while the confirmation it opens is waiting
    // for its answer.
    PostMessageW(run.hSheet, WM_COMMAND, IDCANCEL, 0);
    MessageDialog ask = WaitForMessageDialog(run.process.Id(), L"Confirmation");
    ASSERT_TRUE(ask.hWnd);
    // Taken before the button is pressed so that the whole shutdown is measured. The unsigned
    // difference stays right even if the tick count wraps in between.
    const DWORD dwYes = GetTickCount();
    PressButton(ask.hWnd, IDOK);
    EXPECT_EQ(0u, run.process.Wait(10000));
    EXPECT_LT(GetTickCount() - dwYes, 2000u) << "the decode ends with the wizard";
    EXPECT_EQ(-1, LargestLaneFile(s)) << "no part of the decoded file stays";
}
