// The folder helpers on real trees in a throw-away folder.
#include "FolderTree.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
using Files = std::vector<std::wstring>;

void Populate(const TempFolder& root, const std::wstring& sub, const Files& files)
{
    for (const auto& f : files) WriteFile(root / (sub + f), "content of " + std::string(f.begin(), f.end()));
}
}

TEST(DeleteFolderTree, RemovesNestedTreeAndIgnoresMissingFolder)
{
    TempFolder root;
    Populate(root, L"tree", { L"\\a.txt", L"\\sub\\b.txt", L"\\sub\\deeper\\c.txt" });
    DeleteFolderTree((root / L"tree").c_str());
    EXPECT_FALSE(Exists(root / L"tree"));
    DeleteFolderTree((root / L"never-there").c_str());  // nothing happens
    EXPECT_TRUE(IsFolder(root.Path()));
}

TEST(DeleteFolderTree, ReadOnlyFileStaysWithTheFoldersOnItsPath)
{
    TempFolder root;
    Populate(root, L"tree", { L"\\keep\\locked.txt", L"\\keep\\other.txt", L"\\gone\\x.txt", L"\\top.txt" });
    SetFileAttributesW((root / L"tree\\keep\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    DeleteFolderTree((root / L"tree").c_str());
    EXPECT_EQ(Files{ L"\\tree\\keep\\locked.txt" }, ListFiles(root.Path()));
    EXPECT_FALSE(Exists(root / L"tree\\gone"));
    SetFileAttributesW((root / L"tree\\keep\\locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(CreateFolderForFile, CreatesMissingParentsAndIgnoresBareNames)
{
    TempFolder root;
    CreateFolderForFile((root / L"a\\b\\c.txt").c_str());
    EXPECT_TRUE(IsFolder(root / L"a\\b"));
    EXPECT_FALSE(Exists(root / L"a\\b\\c.txt"));
    CreateFolderForFile((root / L"a\\b\\again.txt").c_str());  // existing folder: no error
    CreateFolderForFile(L"bare-name.txt");                       // no backslash: nothing
    EXPECT_FALSE(Exists(L"bare-name.txt"));
}

TEST(FileExists, FilesFoldersAndPatterns)
{
    TempFolder root;
    Populate(root, L"", { L"\\file.dat", L"\\folder\\inner.txt" });
    struct Case { std::wstring path; bool expected; } cases[] = {
        { root / L"file.dat", true }, { root / L"folder", true }, { root / L"*.dat", true },
        { root / L"missing.dat", false }, { root / L"*.none", false },
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, FileExists(c.path.c_str())) << std::string(c.path.begin(), c.path.end());
}

TEST(CopyFolderTree, OverwritesSamePathsAddsNewOnesAndKeepsTheRest)
{
    // With and without trailing backslashes on either side, the result is the same.
    const std::pair<std::wstring, std::wstring> spellings[] = {
        { L"", L"" }, { L"\\", L"" }, { L"", L"\\" }, { L"\\", L"\\" } };
    for (const auto& s : spellings) {
        TempFolder root;
        Populate(root, L"src", { L"\\same.txt", L"\\new\\added.txt" });
        WriteFile(root / L"dst\\same.txt", "old");
        WriteFile(root / L"dst\\only-here.txt", "kept");
        EXPECT_TRUE(CopyFolderTree((root / L"src" + s.first).c_str(), (root / L"dst" + s.second).c_str()));
        EXPECT_EQ((Files{ L"\\new\\added.txt", L"\\only-here.txt", L"\\same.txt" }), ListFiles(root / L"dst"));
        EXPECT_EQ("content of \\same.txt", ReadFile(root / L"dst\\same.txt"));
        EXPECT_EQ("kept", ReadFile(root / L"dst\\only-here.txt"));
    }
}

TEST(CopyFolderTree, MissingSourceStillCreatesTheDestination)
{
    TempFolder root;
    EXPECT_TRUE(CopyFolderTree((root / L"no-source").c_str(), (root / L"dst").c_str()));
    EXPECT_TRUE(IsFolder(root / L"dst"));
    EXPECT_TRUE(ListFiles(root / L"dst").empty());
    CopyFolderTree((root / L"no-source").c_str(), (root / L"missing-parent\\dst").c_str());
    EXPECT_FALSE(Exists(root / L"missing-parent"));
}

TEST(CopyFolderTree, ReportsAFileThatCouldNotBeCopied)
{
    TempFolder root;
    Populate(root, L"src", { L"\\busy.dll", L"\\free.dll" });
    WriteFile(root / L"dst\\busy.dll", "installed");
    HANDLE hBusy = CreateFileW((root / L"dst\\busy.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hBusy);
    EXPECT_FALSE(CopyFolderTree((root / L"src").c_str(), (root / L"dst").c_str()));
    CloseHandle(hBusy);
    EXPECT_EQ("installed", ReadFile(root / L"dst\\busy.dll"));
    EXPECT_EQ("content of \\free.dll", ReadFile(root / L"dst\\free.dll"));
}
