// Links in the install folder, made by the host (Wine shows a host link to a
// file as a plain file): no step of /install (replace, add, remove, the undo
// of a killed run) changes anything outside the install folder through one.
// The link stays, and the update waits with a message that names the file.
#include "InstallSupport.h"
#include <gtest/gtest.h>
#include <functional>

using namespace testsupport;
using namespace installtest;

namespace {
// Reads each listed file into a map keyed by its path below the folder. Comparing a map from
// before a run with one from after it shows a file added, lost or changed in one step.
FileMap FilesOf(const std::wstring& folder)
{
    FileMap files;
    for (const std::wstring& f : ListFiles(folder)) files[f] = ReadFile(folder + f);
    return files;
}

// Adds a removal to the record that StagePending wrote, so it has to come after that call. The
// callers pass the bytes of the file behind the link: the hash then matches, and only the link
// itself can be the reason to keep the file.
void AddRemoval(const UpdateScenario& s, const std::string& shippedBytes, const char* pszPath)
{
    const std::wstring manifest = s.InstallPath(L"\\update\\update\\manifest");
    WriteFile(manifest, ReadFile(manifest) + "remove\t" + Sha1Hex(shippedBytes) + "\t" + pszPath + "\n");
}

// A run killed after it had moved the installed file aside (and put the
// staged one in its place, since replaced by the link).
void KilledAfterTheStep(const UpdateScenario& s, const std::wstring& path, const char* pszPath)
{
    // The backup folder carries the name given in the journal below, and the file goes into it as
    // number 0, the number of the only step. The journal ends at "planned" without "committed", so
    // the next run has to undo that step.
    const std::wstring backups = s.InstallPath(L"\\update\\update\\backup-00000000000000c3\\0");
    WriteFile(s.InstallPath(L"\\update\\update\\journal"),
              std::string("Quillora install journal 2\nbackups\tbackup-00000000000000c3\nstep\treplace\t") + pszPath +
                  "\nplanned\n");
    MakeFolders(backups);
    // After both calls the installed path and the staged path are empty, and the old bytes exist
    // only as the backup. The caller then puts the link where the undo wants to put them back.
    ASSERT_TRUE(MoveFileExW(s.InstallPath(path).c_str(), (backups + L"\\0").c_str(), 0));
    ASSERT_TRUE(DeleteFileW(s.InstallPath(L"\\update" + path).c_str()));
}
}

// Each row sets up its own install folder and its own outside folder, runs /install once and then
// meets the same checks. The rows differ in which step comes upon the link, and in whether the
// link is the file itself or a folder above it.
TEST(InstallLinks, NoStepActsThroughALinkAndTheUpdateWaits)
{
    // outside: victim.dll, dir\victim.dll, dir\other.txt
    using SetUp = std::function<void(const UpdateScenario&, const TempFolder&)>;
    // The installed file has to go first, since the link takes its name. The result of the
    // deletion is not checked because the removal row has no such file yet.
    auto fileLink = [](const UpdateScenario& s, const TempFolder& outside, const wchar_t* pszLink) {
        DeleteFileW(s.InstallPath(pszLink).c_str());
        return MakeHostLink(outside / L"victim.dll", s.InstallPath(pszLink));
    };
    // Takes away the real folder with what StagePending put there, then links the same name to the
    // outside folder, which has a victim.dll of its own for a step to hit.
    auto folderLink = [](const UpdateScenario& s, const TempFolder& outside) {
        RemoveTree(s.InstallPath(L"\\linkdir"));
        return MakeHostLink(outside / L"dir", s.InstallPath(L"\\linkdir"));
    };
    // In the rows for a linked folder the two paths differ: the message names the file that could
    // not be changed, while the link that must stay is the folder above it.
    struct Row {
        const char* what;
        const wchar_t* pszFile;   // named in the message
        const wchar_t* pszLink;   // stays
        SetUp setUp;
    } rows[] = {
        { "replace a file that is a link", L"\\plugins\\f1.txt", L"\\plugins\\f1.txt",
          [&](const UpdateScenario& s, const TempFolder& outside) {
              // quillora.dat is listed before the linked file, so there is an earlier step to undo
              // when the link stops the run. The link is made last, because StagePending lays out
              // the installed files it replaces.
              StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" }, { L"\\plugins\\f1.txt", "old f1", "new f1" } });
              ASSERT_TRUE(fileLink(s, outside, L"\\plugins\\f1.txt"));
          } },
        { "replace a file in a linked folder", L"\\linkdir\\victim.dll", L"\\linkdir",
          [&](const UpdateScenario& s, const TempFolder& outside) {
              StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" }, { L"\\linkdir\\victim.dll", "old v", "new v" } });
              ASSERT_TRUE(folderLink(s, outside));
          } },
        { "add a file into a linked folder", L"\\linkdir\\added.dll", L"\\linkdir",
          [&](const UpdateScenario& s, const TempFolder& outside) {
              // Empty old bytes make this an added file: there is nothing to back up, and the link
              // is met only on the way to the new place.
              StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" }, { L"\\linkdir\\added.dll", "", "added" } });
              ASSERT_TRUE(folderLink(s, outside));
          } },
        { "add a file into a new folder in a linked folder", L"\\linkdir\\new\\added.dll", L"\\linkdir",
          [&](const UpdateScenario& s, const TempFolder& outside) {
              // The link is two levels above the file here, and the folder between them does not
              // exist, so a look at the direct parent alone would not find the link.
              StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" }, { L"\\linkdir\\new\\added.dll", "", "added" } });
              ASSERT_TRUE(folderLink(s, outside));
          } },
        { "remove a file that is a link", L"\\plugins\\link.dll", L"\\plugins\\link.dll",
          [&](const UpdateScenario& s, const TempFolder& outside) {
              StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" } });
              AddRemoval(s, "outside victim", "\\plugins\\link.dll");
              // Gives the install folder a plugins folder with a file in it before the link is put
              // there.
              s.Installed(L"\\plugins\\keep.dll", "keep");
              ASSERT_TRUE(fileLink(s, outside, L"\\plugins\\link.dll"));
          } },
        { "remove a file in a linked folder", L"\\linkdir\\victim.dll", L"\\linkdir",
          [&](const UpdateScenario& s, const TempFolder& outside) {
              StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" } });
              AddRemoval(s, "outside dir victim", "\\linkdir\\victim.dll");
              ASSERT_TRUE(folderLink(s, outside));
          } },
        { "undo a replaced file that is a link now", L"\\plugins\\f1.txt", L"\\plugins\\f1.txt",
          [&](const UpdateScenario& s, const TempFolder& outside) {
              StagePending(s, { { L"\\plugins\\f1.txt", "old f1", "new f1" } });
              // The order matters: the killed run moves the real file to the backup first, and
              // only then does the link take its name. The other way round, the link itself would
              // be moved aside.
              KilledAfterTheStep(s, L"\\plugins\\f1.txt", "\\plugins\\f1.txt");
              ASSERT_TRUE(fileLink(s, outside, L"\\plugins\\f1.txt"));
          } },
        { "undo a replaced file in a folder that is a link now", L"\\linkdir\\victim.dll", L"\\linkdir",
          [&](const UpdateScenario& s, const TempFolder& outside) {
              StagePending(s, { { L"\\linkdir\\victim.dll", "old v", "new v" } });
              KilledAfterTheStep(s, L"\\linkdir\\victim.dll", "\\linkdir\\victim.dll");
              ASSERT_TRUE(folderLink(s, outside));
          } },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempFolder outside(L"outside");
        WriteFile(outside / L"victim.dll", "outside victim");
        WriteFile(outside / L"dir\\victim.dll", "outside dir victim");
        WriteFile(outside / L"dir\\other.txt", "outside other");
        // Taken before the set-up, so that a change made through a link at any later moment
        // counts.
        const FileMap outsideBefore = FilesOf(outside.Path());
        UpdateScenario s;
        r.setUp(s, outside);
        // A failed ASSERT inside a set-up leaves only that function, so the test has to stop here
        // itself.
        if (HasFatalFailure()) return;

        std::wstring message;
        // The exit codes in these tests: 0 when nothing stays pending, 1 when the update waits for
        // another run, 2 when it was discarded.
        EXPECT_EQ(1u, RunInstall(s, message)) << "still pending";
        EXPECT_EQ(outsideBefore, FilesOf(outside.Path())) << "nothing outside the install folder changes";
        // The steps before the link's were undone.
        if (Exists(s.InstallPath(L"\\quillora.dat"))) EXPECT_EQ("1.0.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
        EXPECT_TRUE(IsFolder(outside / L"dir"));
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(s.InstallPath(r.pszLink).c_str())) << "the link stays";
        // A position of 0 means that the message begins with this sentence. The path is shown
        // without its leading backslash, hence the + 1.
        EXPECT_EQ(0u, message.find(L"Updater can't replace " + std::wstring(r.pszFile + 1) +
                                   L": it is, or lies behind, a link to another place."))
            << Narrow(message);
        EXPECT_NE(std::wstring::npos, message.find(L"The update stays pending.")) << Narrow(message);
        EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache")) << "the update waits";
        // Staging has already set the version to 1.1.0, and a run that leaves the update pending
        // does not take that back.
        EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
        const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
        EXPECT_NE(std::string::npos, log.find("install: kept the link " + Utf8(r.pszLink))) << log;
        EndQuilloraOf(s);
    }
}

TEST(InstallLinks, TheCheckListsNoRemovalThroughALink)
{
    TempFolder outside(L"outside");
    WriteFile(outside / L"victim.dll", "outside victim");
    WriteFile(outside / L"dir\\victim.dll", "outside dir victim");
    const FileMap outsideBefore = FilesOf(outside.Path());
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    s.Installed(L"\\plugins\\old.dll", "old plugin");
    ASSERT_TRUE(MakeHostLink(outside / L"victim.dll", s.InstallPath(L"\\plugins\\link.dll")));
    ASSERT_TRUE(MakeHostLink(outside / L"dir", s.InstallPath(L"\\linkdir")));
    std::string list = UpdateListXml("1.1.0", {}, { { L"\\quillora.dat", "1.1.0 data" } });
    // The removals are spliced in before the closing tag. The two linked entries carry the true
    // hashes of the outside files, so a check that only compared hashes would list them for
    // removal.
    list.insert(list.find("</update>"), "  <removals><remove path=\"\\plugins\\link.dll\" sha1=\"" + Sha1Hex("outside victim") +
                                            "\"/><remove path=\"\\linkdir\\victim.dll\" sha1=\"" +
                                            Sha1Hex("outside dir victim") + "\"/><remove path=\"\\plugins\\old.dll\" sha1=\"" +
                                            Sha1Hex("old plugin") + "\"/></removals>\n");
    s.Offer("1.1.0", {}, { { L"\\quillora.dat", "1.1.0 data" } });
    s.ServeList(list);

    ASSERT_TRUE(StageThroughWizard(s));
    const std::string manifest = ReadFile(s.InstallPath(L"\\update\\update\\manifest"));
    // The plain file's removal has to be in the record. Without this check, the two below would
    // also pass if the whole removals block were ignored.
    EXPECT_NE(std::string::npos, manifest.find("\t\\plugins\\old.dll\n")) << manifest;
    EXPECT_EQ(std::string::npos, manifest.find("link.dll")) << manifest;
    EXPECT_EQ(std::string::npos, manifest.find("linkdir")) << manifest;
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(L"", message);
    EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_FALSE(Exists(s.InstallPath(L"\\plugins\\old.dll")));
    EXPECT_EQ(outsideBefore, FilesOf(outside.Path()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(s.InstallPath(L"\\plugins\\link.dll").c_str()));
    EndQuilloraOf(s);
}

TEST(InstallLinks, TheCleanUpDeletesNothingThroughALink)
{
    TempFolder outside(L"outside");
    WriteFile(outside / L"victim.dll", "outside victim");
    // The file map has no entry for an empty folder, so this one is checked by itself at the end.
    // It is empty because a clean-up that removes emptied folders would take just such a one.
    MakeFolders(outside / L"empty");
    const FileMap outsideBefore = FilesOf(outside.Path());
    UpdateScenario s;
    // The added plugin gives the staging folder a subfolder, so links can lie both at its top and
    // one level down.
    StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" }, { L"\\plugins\\new.dll", "", "new" } });
    // Left in the staging folder beside the update, never part of it.
    ASSERT_TRUE(MakeHostLink(outside / L"victim.dll", s.InstallPath(L"\\update\\leftover.dll")));
    ASSERT_TRUE(MakeHostLink(outside / L"victim.dll", s.InstallPath(L"\\update\\plugins\\leftover.dll")));
    ASSERT_TRUE(MakeHostLink(outside / L"empty", s.InstallPath(L"\\update\\empty-link")));
    ASSERT_TRUE(MakeHostLink(outside / L"empty", s.InstallPath(L"\\update\\plugins\\empty-link")));
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(L"", message);
    EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_EQ("new", ReadFile(s.InstallPath(L"\\plugins\\new.dll")));
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
    EXPECT_EQ(outsideBefore, FilesOf(outside.Path()));
    EXPECT_TRUE(IsFolder(outside / L"empty"));
    EndQuilloraOf(s);
}
