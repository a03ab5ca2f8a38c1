// Files that left the release: listed for removal with the fingerprint an
// earlier release shipped, taken through the wizard into the record of the
// pending update, and removed by "/install" inside its transaction only
// while the installed file is still exactly that one.
#include "InstallSupport.h"
#include "Publish.h"
#include <gtest/gtest.h>
#include <map>

using namespace testsupport;
using namespace installtest;

namespace {
// Looks for the text anywhere in the log, which is read anew at each call. A caller that means one
// complete line ends the text with "\r\n": without it, "removed the emptied folder \gone" would
// also be found in the line for "\gone\deep".
bool LogHas(const UpdateScenario& s, const std::string& text)
{
    return ReadFile(s.InstallPath(L"\\config\\updater.log")).find(text) != std::string::npos;
}
}

TEST(InstallRemovals, AFileGoesOnlyWhileItIsAsShippedAndSoDoFoldersItLeavesEmpty)
{
    // The rows say what the install holds, which need not be what a release shipped: \legacy.dll
    // differs from both earlier releases and \extras\mine.txt is in neither, so both must survive.
    struct Row {
        const char* what;
        const wchar_t* pszPath;
        const char* pszInstalled;   // what the install holds there
        bool bRemoved;
    } rows[] = {
        { "a file removed beside one the release keeps", L"\\plugins\\old.dll", "old plugin", true },
        { "a file the release keeps", L"\\plugins\\keep.dll", "keep", false },
        { "a changed file kept", L"\\legacy.dll", "changed by the user", false },
        { "the only file of two folders", L"\\gone\\deep\\only.dll", "only", true },
        { "a file removed beside a user's file", L"\\extras\\shipped.dll", "shipped extra", true },
        { "the user's file", L"\\extras\\mine.txt", "mine", false },
        { "as the second of two earlier releases shipped it", L"\\twice.dll", "second release", true },
    };
    // Two earlier releases and the new one, which has dropped all but two files.
    TempFolder releases(L"rel");
    // The keys have no leading backslash, since each is appended to a release folder such as
    // "1.0.0\"; the rows name the same files with one.
    const std::map<std::wstring, std::string> first = {
        { L"quillora.dat", "1.0.0 data" }, { L"plugins\\old.dll", "old plugin" }, { L"plugins\\keep.dll", "keep" },
        { L"legacy.dll", "legacy as shipped" }, { L"gone\\deep\\only.dll", "only" },
        { L"extras\\shipped.dll", "shipped extra" }, { L"twice.dll", "first release" } };
    // Only twice.dll differs between the two releases. The install holds the second one's bytes,
    // so a list with just the first fingerprint would leave the file in place and fail its row.
    std::map<std::wstring, std::string> second = first;
    second[L"twice.dll"] = "second release";
    for (const auto& f : first) WriteFile(releases / (L"1.0.0\\" + f.first), f.second);
    for (const auto& f : second) WriteFile(releases / (L"1.0.1\\" + f.first), f.second);
    WriteFile(releases / L"1.1.0\\quillora.dat", "1.1.0 data");
    WriteFile(releases / L"1.1.0\\plugins\\keep.dll", "keep");

    UpdateScenario s;
    for (const Row& r : rows) s.Installed(r.pszPath, r.pszInstalled);
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    std::wstring output;
    // Both earlier releases are named, so that the list can carry the fingerprints of each. A
    // failure ends the test here, since nothing below means anything without a published list.
    ASSERT_EQ(0u, RunPublisher({ releases / L"1.1.0", L"1.1.0", L"--server-folder", s.Server().Path(), L"--delta-from",
                                 releases / L"1.0.0", L"--delta-from", releases / L"1.0.1" }, &output))
        << Narrow(output);
    // Entries no list may carry, whatever made it: the install's settings,
    // the updater itself, a path that leaves the install folder.
    const std::string settings = ReadFile(s.InstallPath(L"\\config\\update.ini"));
    const std::string updater = ReadFile(s.Updater());
    std::string list = ReadFile(s.Server().Path() + L"\\updatelist.xml");
    const size_t nAt = list.find("<removals>");
    ASSERT_NE(std::string::npos, nAt) << list;
    // The 10 is the length of "<removals>", so these entries land first inside it. The updater and
    // the outside file get their true fingerprints, so a mismatch cannot be what keeps them: only
    // the path can. The updater's name is spelled in mixed case because Windows file names ignore
    // case.
    list.insert(nAt + 10, "<remove path=\"\\config\\update.ini\" sha1=\"" + Sha1Hex(settings) +
                              "\"/><remove path=\"\\..\\outside.dll\" sha1=\"" + Sha1Hex("outside") +
                              "\"/><remove path=\"\\updater.EXE\" sha1=\"" + Sha1Hex(updater) + "\"/>");
    s.ServeList(list);
    // There, so that a removal that left the install folder would show.
    WriteFile(s.InstallPath(L"\\..\\outside.dll"), "outside");

    ASSERT_TRUE(StageThroughWizard(s));
    std::wstring message;
    // An entry that may not be carried out must neither fail the run nor raise a message: the
    // three added above still give 0 and an empty text.
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(L"", message);

    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const bool bThere = Exists(s.InstallPath(r.pszPath));
        EXPECT_EQ(!r.bRemoved, bThere);
        if (bThere) {
            EXPECT_EQ(r.pszInstalled, ReadFile(s.InstallPath(r.pszPath)));
        }
        // Checked both ways: a kept file must have no such line. The line end after the path keeps
        // a longer path with the same start from counting.
        EXPECT_EQ(r.bRemoved, LogHas(s, "install: removed " + Utf8(r.pszPath) + "\r\n"));
    }
    EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_TRUE(LogHas(s, "install: kept \\legacy.dll, which left the release but was changed since it was shipped"));
    // Emptying works upwards: \gone\deep is empty once only.dll has left it, and \gone only once
    // \gone\deep has gone. \extras still holds mine.txt and \plugins still holds keep.dll, so
    // those two stay.
    EXPECT_FALSE(IsFolder(s.InstallPath(L"\\gone"))) << "folders the removals emptied go";
    EXPECT_TRUE(LogHas(s, "install: removed the emptied folder \\gone\\deep\r\n"));
    EXPECT_TRUE(LogHas(s, "install: removed the emptied folder \\gone\r\n"));
    EXPECT_TRUE(IsFolder(s.InstallPath(L"\\extras"))) << "a folder that holds a user's file stays";
    EXPECT_TRUE(IsFolder(s.InstallPath(L"\\plugins")));
    EXPECT_EQ(s.Server().HttpUrl(), s.Setting(L"UpdateURL")) << "the settings stay";
    EXPECT_EQ(Sha1Hex(updater), Sha1Hex(ReadFile(s.Updater()))) << "and so does the updater";
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_EQ("outside", ReadFile(s.InstallPath(L"\\..\\outside.dll"))) << "nothing outside the install folder";
    EndQuilloraOf(s);
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallRemovals, AReleaseThatOnlyRemovesFilesIsOfferedDownloadedAndInstalled)
{
    // The newer release only dropped a plug-in: every file it keeps is
    // installed as it is.
    TempFolder releases(L"rel");
    // quillora.dat has the same bytes in both releases and in the install, so the dropped plug-in
    // is all the update has to do. A check that looked just for files to fetch would offer
    // nothing.
    WriteFile(releases / L"1.0.0\\quillora.dat", "data");
    WriteFile(releases / L"1.0.0\\plugins\\old.dll", "old plugin");
    WriteFile(releases / L"1.1.0\\quillora.dat", "data");
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "data");
    s.Installed(L"\\plugins\\old.dll", "old plugin");
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ releases / L"1.1.0", L"1.1.0", L"--server-folder", s.Server().Path(), L"--delta-from",
                                 releases / L"1.0.0" }, &output))
        << Narrow(output);

    // For these two commands 1 is the wanted answer, an update offered and then one pending, while
    // "/install" answers 0 when it is done. The download has to come before the install, as it is
    // what makes the update pending.
    EXPECT_EQ(1u, RunProgram(s.Updater(), L"/check", s.Install(), 30000)) << "offered";
    EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install(), 30000)) << "pending";
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(L"", message);
    EXPECT_FALSE(Exists(s.InstallPath(L"\\plugins\\old.dll")));
    EXPECT_EQ("data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EndQuilloraOf(s);
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallRemovals, AKilledRunIsUndoneWithTheRemovedFileBack)
{
    UpdateScenario s;
    StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" }, { L"\\zzz.dat", "old z", "new z" } });
    // StagePending records staged files only, so the plug-in is installed separately and its
    // removal is appended to the record by hand: the word, the fingerprint and the path, parted by
    // tabs.
    s.Installed(L"\\plugins\\old.dll", "old plugin");
    std::string manifest = ReadFile(s.InstallPath(L"\\update\\update\\manifest"));
    manifest += "remove\t" + Sha1Hex("old plugin") + "\t\\plugins\\old.dll\n";
    WriteFile(s.InstallPath(L"\\update\\update\\manifest"), manifest);
    // Taken before any file is moved, so it holds "1.0.0 data", "old z" and "old plugin", the
    // state the undo must bring back.
    const FileMap oldSet = InstalledFileMap(s);

    // Killed after the first file was replaced and the plug-in moved aside,
    // before the commit.
    const std::wstring backups = s.InstallPath(L"\\update\\update\\backup-00000000000000b2\\0");
    // A backup is named by the position of its step in the journal, counted from 0: \quillora.dat
    // goes to "0" and the plug-in to "2". There is no "1", because \zzz.dat has not been moved.
    WriteFile(s.InstallPath(L"\\update\\update\\journal"),
              "Quillora install journal 2\nbackups\tbackup-00000000000000b2\nstep\treplace\t\\quillora.dat\n"
              "step\treplace\t\\zzz.dat\nstep\tremove\t\\plugins\\old.dll\nplanned\n");
    MakeFolders(backups);
    // The old file has to leave first: without flags, MoveFileExW fails when its target exists, so
    // the staged file could not take its place.
    ASSERT_TRUE(MoveFileExW(s.InstallPath(L"\\quillora.dat").c_str(), (backups + L"\\0").c_str(), 0));
    ASSERT_TRUE(MoveFileExW(s.InstallPath(L"\\update\\quillora.dat").c_str(), s.InstallPath(L"\\quillora.dat").c_str(), 0));
    ASSERT_TRUE(MoveFileExW(s.InstallPath(L"\\plugins\\old.dll").c_str(), (backups + L"\\2").c_str(), 0));
    // Held, so that the retry after the undo fails and the undo is seen.
    std::shared_ptr<void> held = HoldOpen(s.InstallPath(L"\\zzz.dat"), 0);

    std::wstring message;
    EXPECT_EQ(1u, RunInstall(s, message)) << "still pending";
    // Released before the map is taken: \zzz.dat is held without sharing, so InstalledFileMap
    // could not read it.
    held.reset();
    EXPECT_EQ(oldSet, InstalledFileMap(s)) << "every old file back, the plug-in too";
    EXPECT_EQ("old plugin", ReadFile(s.InstallPath(L"\\plugins\\old.dll")));
    EXPECT_TRUE(LogHas(s, "install: put back \\plugins\\old.dll"));
    EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache")) << "the update stays pending";
    EndQuilloraOf(s);

    // The next run completes it, the removal with it.
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_FALSE(Exists(s.InstallPath(L"\\plugins\\old.dll")));
    // The plug-in was the only file in this folder, so the folder goes with it.
    EXPECT_FALSE(IsFolder(s.InstallPath(L"\\plugins")));
    EXPECT_EQ("new z", ReadFile(s.InstallPath(L"\\zzz.dat")));
    EndQuilloraOf(s);
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallRemovals, TheUpdaterIsNeverRemovedWhateverTheRecordSays)
{
    // Two spellings of one file name, as a comparison by exact text would let one of them through.
    // Each has its own scenario, so the first run cannot affect the second.
    for (const char* pszPath : { "\\Updater.exe", "\\UPDATER.EXE" }) {
        SCOPED_TRACE(pszPath);
        UpdateScenario s;
        StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" } });
        const std::string updater = ReadFile(s.Updater());
        const std::wstring manifest = s.InstallPath(L"\\update\\update\\manifest");
        // Written straight into the record, so "/install" itself has to refuse the entry. The
        // fingerprint is the updater's true one, which leaves the path as the only reason to keep
        // the file.
        WriteFile(manifest, ReadFile(manifest) + "remove\t" + Sha1Hex(updater) + "\t" + pszPath + "\n");
        std::wstring message;
        EXPECT_EQ(0u, RunInstall(s, message));
        EXPECT_EQ(L"", message);
        // A refused removal is passed over, and the rest of the update still goes in.
        EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
        EXPECT_EQ(Sha1Hex(updater), Sha1Hex(ReadFile(s.Updater()))) << "the updater stays";
        EXPECT_TRUE(LogHas(s, "install: kept " + std::string(pszPath) + ", which no removal may take"));
        EndQuilloraOf(s);
    }
}
