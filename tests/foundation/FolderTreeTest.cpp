// The folder helpers on real trees in a throw-away folder.
#include "FolderTree.h"
#include "LinkCheck.h"
#include "TestSupport.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
using Files = std::vector<std::wstring>;

// Each entry of files starts with a backslash and sub has none at its end, so "tree" and "\\a.txt"
// give tree\a.txt under root. The content names the file by its entry alone, without sub:
// src\same.txt holds "content of \same.txt", which the copy tests below compare with. Characters
// are narrowed one by one, so the names must be plain ASCII.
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
    // The root must outlive both calls: neither the removal of a child nor a call for a missing
    // one may take the parent along.
    EXPECT_TRUE(IsFolder(root.Path()));
}

TEST(DeleteFolderTree, ReadOnlyFileStaysWithTheFoldersOnItsPath)
{
    TempFolder root;
    Populate(root, L"tree", { L"\\keep\\locked.txt", L"\\keep\\other.txt", L"\\gone\\x.txt", L"\\top.txt" });
    // Windows refuses to delete a read-only file, which gives the deletion exactly one file it
    // must fail on.
    SetFileAttributesW((root / L"tree\\keep\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    DeleteFolderTree((root / L"tree").c_str());
    // One failure must not end the run: other.txt beside the locked file and top.txt above it
    // still go. The list holds files and no folders, so it says nothing of a folder left empty.
    EXPECT_EQ(Files{ L"\\tree\\keep\\locked.txt" }, ListFiles(root.Path()));
    // Checked by itself for that reason: an emptied but remaining "gone" would not show in the
    // list above.
    EXPECT_FALSE(Exists(root / L"tree\\gone"));
    // Put back so that the throw-away folder can be removed at the end; the attribute would block
    // that deletion too.
    SetFileAttributesW((root / L"tree\\keep\\locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(DeleteFolderTree, LinksInsideAndInItsPlaceNeverReachWhatTheyPointTo)
{
    // Wine deletes what its host's link to a file points to, and removes an
    // empty folder that a link points to.
    TempFolder root, outside(L"outside");
    // The targets lie in a second temporary folder, so nothing that happens to them can come from
    // deleting the tree itself.
    WriteFile(outside / L"victim.txt", "outside victim");
    WriteFile(outside / L"full\\kept.txt", "outside kept");
    MakeFolders(outside / L"empty");
    Populate(root, L"tree", { L"\\a.txt", L"\\sub\\b.txt" });
    // The target comes first, the link second. These are ASSERTs because without the links the
    // checks below would pass and prove nothing.
    ASSERT_TRUE(MakeHostLink(outside / L"victim.txt", root / L"tree\\sub\\file-link.txt"));
    ASSERT_TRUE(MakeHostLink(outside / L"empty", root / L"tree\\empty-link"));
    ASSERT_TRUE(MakeHostLink(outside / L"full", root / L"tree\\full-link"));
    ASSERT_TRUE(MakeHostLink(outside / L"empty", root / L"whole-link"));
    DeleteFolderTree((root / L"tree").c_str());
    // Here the link is the argument itself and not an entry met on the way down, which is a
    // separate case for the deletion.
    DeleteFolderTree((root / L"whole-link").c_str());
    // The contents are compared, so a file that was emptied or replaced fails the test just as a
    // deleted one does.
    EXPECT_EQ("outside victim", ReadFile(outside / L"victim.txt"));
    EXPECT_EQ("outside kept", ReadFile(outside / L"full\\kept.txt"));
    EXPECT_TRUE(IsFolder(outside / L"empty"));
    // Shows that the deletion did its work in the linked tree; a function that did nothing would
    // pass all the checks above.
    EXPECT_FALSE(Exists(root / L"tree\\a.txt"));
}

TEST(LinkCheck, NamesTheFirstLinkOnAnItemPathsWay)
{
    TempFolder root, outside(L"outside");
    WriteFile(outside / L"victim.txt", "outside victim");
    WriteFile(outside / L"dir\\inside.txt", "outside inside");
    Populate(root, L"", { L"\\plain.txt", L"\\real\\deeper\\file.txt" });
    ASSERT_TRUE(MakeHostLink(outside / L"victim.txt", root / L"real\\file-link.txt"));
    ASSERT_TRUE(MakeHostLink(outside / L"dir", root / L"real\\dir-link"));
    // The paths are relative to the folder given to CLinkCheck. The answer is the link itself and
    // not the item behind it: "\\real\\dir-link\\new\\added.txt" gives "\\real\\dir-link", though
    // "new" does not exist. Parts that are missing without a link before them, as in
    // "\\real\\not-there\\new.txt", count as no link.
    const struct {
        const wchar_t* pszPath;
        const wchar_t* pszLink;   // empty: none
    } kCases[] = {
        { L"\\plain.txt", L"" },
        { L"\\real\\deeper\\file.txt", L"" },
        { L"\\REAL\\Deeper\\FILE.txt", L"" },
        { L"\\real\\not-there\\new.txt", L"" },
        { L"\\real\\file-link.txt", L"\\real\\file-link.txt" },
        { L"\\real\\dir-link", L"\\real\\dir-link" },
        { L"\\real\\dir-link\\inside.txt", L"\\real\\dir-link" },
        { L"\\real\\dir-link\\new\\added.txt", L"\\real\\dir-link" },
    };
    for (const std::wstring& form : { root.Path(), L"\\\\?\\" + root.Path() }) {
        const CLinkCheck check(form.c_str());
        for (const auto& c : kCases) {
            SCOPED_TRACE(Utf8(form + c.pszPath));
            CString strLink, strCall;
            EXPECT_EQ(*c.pszLink != 0, check.FindLink(c.pszPath, strLink, strCall));
            // The reported link is compared just where one is expected. With an empty pszLink both
            // sides are empty texts, so the test sets no rule for what strLink holds after
            // FindLink returned false.
            EXPECT_EQ(std::wstring(c.pszLink), *c.pszLink ? std::wstring(strLink.GetString()) : std::wstring());
        }
    }
    EXPECT_TRUE(LeadsElsewhere((root / L"real\\file-link.txt").c_str()));
    EXPECT_FALSE(LeadsElsewhere((root / L"real\\deeper\\file.txt").c_str()));
}

TEST(CreateFolderForFile, CreatesMissingParentsAndIgnoresBareNames)
{
    TempFolder root;
    // The part before the last backslash is made, here two levels at once; the file itself is not
    // created, as the check on c.txt shows.
    CreateFolderForFile((root / L"a\\b\\c.txt").c_str());
    EXPECT_TRUE(IsFolder(root / L"a\\b"));
    EXPECT_FALSE(Exists(root / L"a\\b\\c.txt"));
    CreateFolderForFile((root / L"a\\b\\again.txt").c_str());  // existing folder: no error
    CreateFolderForFile(L"bare-name.txt");                       // no backslash: nothing
    // A bare name is relative to the current folder, so that is where a stray item would turn up.
    EXPECT_FALSE(Exists(L"bare-name.txt"));
}

TEST(FileExists, FilesFoldersAndPatterns)
{
    TempFolder root;
    // The cases show that the function answers for more than plain files: an existing folder
    // counts, and so does a pattern that matches at least one item.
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
        // A new root for each spelling, or files copied in one round could make the next one pass.
        TempFolder root;
        Populate(root, L"src", { L"\\same.txt", L"\\new\\added.txt" });
        WriteFile(root / L"dst\\same.txt", "old");
        WriteFile(root / L"dst\\only-here.txt", "kept");
        EXPECT_TRUE(CopyFolderTree((root / L"src" + s.first).c_str(), (root / L"dst" + s.second).c_str()));
        EXPECT_EQ((Files{ L"\\new\\added.txt", L"\\only-here.txt", L"\\same.txt" }), ListFiles(root / L"dst"));
        // The source's text in place of "old" proves the overwriting; the list of names alone
        // would look the same without it.
        EXPECT_EQ("content of \\same.txt", ReadFile(root / L"dst\\same.txt"));
        EXPECT_EQ("kept", ReadFile(root / L"dst\\only-here.txt"));
    }
}

TEST(CopyFolderTree, MissingSourceStillCreatesTheDestination)
{
    TempFolder root;
    // A missing source is an empty one here: nothing had to be copied, so nothing failed.
    EXPECT_TRUE(CopyFolderTree((root / L"no-source").c_str(), (root / L"dst").c_str()));
    EXPECT_TRUE(IsFolder(root / L"dst"));
    EXPECT_TRUE(ListFiles(root / L"dst").empty());
    // Just the last level of the destination is created. With its parent missing too, nothing
    // appears; the return value is left open.
    CopyFolderTree((root / L"no-source").c_str(), (root / L"missing-parent\\dst").c_str());
    EXPECT_FALSE(Exists(root / L"missing-parent"));
}

TEST(CopyFolderTree, ReportsAFileThatCouldNotBeCopied)
{
    TempFolder root;
    Populate(root, L"src", { L"\\busy.dll", L"\\free.dll" });
    WriteFile(root / L"dst\\busy.dll", "installed");
    // Share mode 0 keeps everyone else from opening the file while the handle is open, so
    // overwriting this one file must fail.
    HANDLE hBusy = CreateFileW((root / L"dst\\busy.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hBusy);
    EXPECT_FALSE(CopyFolderTree((root / L"src").c_str(), (root / L"dst").c_str()));
    // Closed before the checks, because reading busy.dll would be refused as well while the handle
    // is open.
    CloseHandle(hBusy);
    EXPECT_EQ("installed", ReadFile(root / L"dst\\busy.dll"));
    // The other file arrives all the same: FALSE means that something was not copied, not that the
    // copying stopped there.
    EXPECT_EQ("content of \\free.dll", ReadFile(root / L"dst\\free.dll"));
}
