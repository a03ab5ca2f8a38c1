// Files that left the release: listed for removal with the fingerprint an
// earlier release shipped, taken through the wizard into the record of the
// pending update, and removed by "/install" inside its transaction only
// while the installed file is still exactly that one.
#include "InstallSupport.h"
#include <gtest/gtest.h>

using namespace testsupport;
using namespace installtest;

namespace {
std::string FileItem(const std::wstring& path, const std::string& bytes)
{
    return "<item><name>x</name><type>file</type><path>" + Utf8(path) + "</path><size>" + std::to_string(bytes.size()) +
           "</size><fingerprint>" + Sha1Hex(bytes) + "</fingerprint></item>";
}

std::string Removal(const std::wstring& path, const std::string& shippedBytes)
{
    return "<remove path=\"" + Utf8(path) + "\" sha1=\"" + Sha1Hex(shippedBytes) + "\"/>";
}

bool LogHas(const UpdateScenario& s, const std::string& text)
{
    return ReadFile(s.InstallPath(L"\\config\\updater.log")).find(text) != std::string::npos;
}
}

TEST(InstallRemovals, AFileGoesOnlyWhileItIsAsShippedAndSoDoFoldersItLeavesEmpty)
{
    struct Row {
        const char* what;
        const wchar_t* pszPath;
        const char* pszInstalled;   // what the install holds there
        const char* pszShipped;     // what the list names for removal; null: not listed
        bool bRemoved;
    } rows[] = {
        { "a file removed beside one the release keeps", L"\\plugins\\old.dll", "old plugin", "old plugin", true },
        { "a file the release keeps", L"\\plugins\\keep.dll", "keep", nullptr, false },
        { "a changed file kept", L"\\legacy.dll", "changed by the user", "legacy as shipped", false },
        { "the only file of two folders", L"\\gone\\deep\\only.dll", "only", "only", true },
        { "a file removed beside a user's file", L"\\extras\\shipped.dll", "shipped extra", "shipped extra", true },
        { "the user's file", L"\\extras\\mine.txt", "mine", nullptr, false },
        { "listed with two releases' fingerprints", L"\\twice.dll", "second release", "second release", true },
        { "listed, but the release ships it again", L"\\quillora.dat", "1.0.0 data", "1.0.0 data", false },
    };
    UpdateScenario s;
    std::string removals;
    for (const Row& r : rows) {
        s.Installed(r.pszPath, r.pszInstalled);
        if (r.pszShipped) removals += Removal(r.pszPath, r.pszShipped);
    }
    removals += Removal(L"\\twice.dll", "first release");
    // Entries no list may carry: the install's settings, a path that leaves
    // the install folder.
    const std::string settings = ReadFile(s.InstallPath(L"\\config\\update.ini"));
    removals += Removal(L"\\config\\update.ini", settings) + Removal(L"\\..\\outside.dll", "outside");
    s.Server().WriteFile(L"quillora.dat", "1.1.0 data");
    s.ServeList("<update version=\"1.1.0\"><item><name>Quillora 1.1.0</name><type>update</type><sub-items>" +
                FileItem(L"\\quillora.dat", "1.1.0 data") + FileItem(L"\\plugins\\keep.dll", "keep") +
                "</sub-items></item><removals>" + removals + "</removals></update>");

    ASSERT_TRUE(StageThroughWizard(s));
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(L"", message);

    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const bool bThere = Exists(s.InstallPath(r.pszPath));
        EXPECT_EQ(!r.bRemoved, bThere);
        if (bThere && std::wstring(r.pszPath) != L"\\quillora.dat") {
            EXPECT_EQ(r.pszInstalled, ReadFile(s.InstallPath(r.pszPath)));
        }
        EXPECT_EQ(r.bRemoved, LogHas(s, "install: removed " + Utf8(r.pszPath) + "\r\n"));
    }
    EXPECT_EQ("1.1.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_TRUE(LogHas(s, "install: kept \\legacy.dll, which left the release but was changed since it was shipped"));
    EXPECT_FALSE(IsFolder(s.InstallPath(L"\\gone"))) << "folders the removals emptied go";
    EXPECT_TRUE(LogHas(s, "install: removed the emptied folder \\gone\\deep\r\n"));
    EXPECT_TRUE(LogHas(s, "install: removed the emptied folder \\gone\r\n"));
    EXPECT_TRUE(IsFolder(s.InstallPath(L"\\extras"))) << "a folder that holds a user's file stays";
    EXPECT_TRUE(IsFolder(s.InstallPath(L"\\plugins")));
    EXPECT_EQ(s.Server().HttpUrl(), s.Setting(L"UpdateURL")) << "the settings stay";
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EndQuilloraOf(s);
    ExpectNothingPendingOrLeft(s);
}

TEST(InstallRemovals, AKilledRunIsUndoneWithTheRemovedFileBack)
{
    UpdateScenario s;
    StagePending(s, { { L"\\quillora.dat", "1.0.0 data", "1.1.0 data" }, { L"\\zzz.dat", "old z", "new z" } });
    s.Installed(L"\\plugins\\old.dll", "old plugin");
    std::string manifest = ReadFile(s.InstallPath(L"\\update\\update\\manifest"));
    manifest += "remove\t" + Sha1Hex("old plugin") + "\t\\plugins\\old.dll\n";
    WriteFile(s.InstallPath(L"\\update\\update\\manifest"), manifest);
    const FileMap oldSet = InstalledFileMap(s);

    // Killed after the first file was replaced and the plug-in moved aside,
    // before the commit.
    const std::wstring backups = s.InstallPath(L"\\update\\update\\backup-00000000000000b2\\0");
    WriteFile(s.InstallPath(L"\\update\\update\\journal"),
              "Quillora install journal 2\nbackups\tbackup-00000000000000b2\nstep\treplace\t\\quillora.dat\n"
              "step\treplace\t\\zzz.dat\nstep\tremove\t\\plugins\\old.dll\nplanned\n");
    MakeFolders(backups);
    ASSERT_TRUE(MoveFileExW(s.InstallPath(L"\\quillora.dat").c_str(), (backups + L"\\0").c_str(), 0));
    ASSERT_TRUE(MoveFileExW(s.InstallPath(L"\\update\\quillora.dat").c_str(), s.InstallPath(L"\\quillora.dat").c_str(), 0));
    ASSERT_TRUE(MoveFileExW(s.InstallPath(L"\\plugins\\old.dll").c_str(), (backups + L"\\2").c_str(), 0));
    // Held, so that the retry after the undo fails and the undo is seen.
    std::shared_ptr<void> held = HoldOpen(s.InstallPath(L"\\zzz.dat"), 0);

    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    held.reset();
    EXPECT_EQ(oldSet, InstalledFileMap(s)) << "every old file back, the plug-in too";
    EXPECT_EQ("old plugin", ReadFile(s.InstallPath(L"\\plugins\\old.dll")));
    EXPECT_TRUE(LogHas(s, "install: put back \\plugins\\old.dll"));
    EXPECT_EQ(s.InstallPath(L"\\update"), s.Setting(L"update-cache")) << "the update stays pending";
    EndQuilloraOf(s);

    // The next run completes it, the removal with it.
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_FALSE(Exists(s.InstallPath(L"\\plugins\\old.dll")));
    EXPECT_FALSE(IsFolder(s.InstallPath(L"\\plugins")));
    EXPECT_EQ("new z", ReadFile(s.InstallPath(L"\\zzz.dat")));
    EndQuilloraOf(s);
    ExpectNothingPendingOrLeft(s);
}
