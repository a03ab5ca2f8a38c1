// Dropping what is already installed, against a throw-away install folder.
#include "InstalledItems.h"
#include "TestSupport.h"
#include "UpdateItem.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Hands the new item to its parent and returns the raw pointer, so that callers can hang further
// items below it or set more fields. Nothing in these tests deletes it after AddSubItem.
UpdateItem* AddItem(UpdateItem& parent, int nType, const wchar_t* pszPath = L"", const std::string& fingerprint = "")
{
    auto* pItem = new UpdateItem();
    pItem->m_nType = nType;
    pItem->m_strPath = pszPath;
    // Widens byte by byte, which is right for the ASCII hex digits passed here. The empty default
    // leaves the item without a fingerprint.
    pItem->m_strFingerprint = CString(std::wstring(fingerprint.begin(), fingerprint.end()));
    parent.AddSubItem(pItem);
    return pItem;
}

// Walks the tree depth first and returns the file paths below the item in tree order. Updates and
// folders add no path but are descended into, so a test can compare the result with a flat list
// whatever the nesting.
std::vector<std::wstring> FilePaths(const UpdateItem& item)
{
    std::vector<std::wstring> paths;
    for (int i = 0; i < item.GetSubItemCount(); ++i) {
        const UpdateItem* pSub = item.GetSubItem(i);
        if (pSub->m_nType == ItemTypeFile) paths.push_back(pSub->m_strPath.GetString());
        for (const auto& p : FilePaths(*pSub)) paths.push_back(p);
    }
    return paths;
}

std::string Upper(std::string s)
{
    // toupper is undefined for a negative char, hence the step through unsigned char.
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}
}

TEST(PruneInstalledItems, KeepsExactlyWhatIsMissingOrDifferent)
{
    TempFolder install;
    WriteFile(install / L"same.dll", "same");
    WriteFile(install / L"changed.dll", "old");
    WriteFile(install / L"upper.dll", "upper");
    WriteFile(install / L"plugins\\current.dll", "current");
    WriteFile(install / L"nofp.dll", "x");

    UpdateItem root;
    root.m_nType = ItemTypeUpdate;
    UpdateItem* pUpdate = AddItem(root, ItemTypeUpdate);
    AddItem(*pUpdate, ItemTypeFile, L"\\same.dll", Sha1Hex("same"));
    AddItem(*pUpdate, ItemTypeFile, L"\\changed.dll", Sha1Hex("new"));
    AddItem(*pUpdate, ItemTypeFile, L"\\missing.dll", Sha1Hex("anything"));
    AddItem(*pUpdate, ItemTypeFile, L"\\upper.dll", Upper(Sha1Hex("upper")));   // the same digits
    AddItem(*pUpdate, ItemTypeFile, L"\\nofp.dll");                              // nothing proves it current
    UpdateItem* pFolder = AddItem(*pUpdate, ItemTypeFolder);
    AddItem(*pFolder, ItemTypeFile, L"\\plugins\\current.dll", Sha1Hex("current"));
    AddItem(root, ItemTypeFolder);                                               // empty from the start

    PruneInstalledItemsIn(root, install.Path().c_str());

    EXPECT_EQ((std::vector<std::wstring>{ L"\\changed.dll", L"\\missing.dll", L"\\nofp.dll" }), FilePaths(root));
    // Stops the test if the count is wrong, because the next line reads item 0. The folder added
    // directly to root has to go as well for the count to be 1.
    ASSERT_EQ(1, root.GetSubItemCount());
    EXPECT_EQ(3, root.GetSubItem(0)->GetSubItemCount()) << "the emptied folder is gone";
}

TEST(PruneInstalledItems, EverythingCurrentLeavesAnEmptyRoot)
{
    TempFolder install;
    WriteFile(install / L"a.dll", "a");
    UpdateItem root;
    root.m_nType = ItemTypeUpdate;
    // One chain of update and file: once the file goes, the update above it is empty and must go
    // too.
    AddItem(*AddItem(root, ItemTypeUpdate), ItemTypeFile, L"\\a.dll", Sha1Hex("a"));
    PruneInstalledItemsIn(root, install.Path().c_str());
    EXPECT_EQ(0, root.GetSubItemCount());
}

TEST(HasItemToUpdate, AnswersWhatTheWholePruneWouldLeave)
{
    TempFolder install;
    WriteFile(install / L"a.dll", "a");
    WriteFile(install / L"b\\c.dll", "c");
    WriteFile(install / L"d.dll", "old");
    struct File { const wchar_t* path; std::string fingerprint; };
    struct Case { const char* what; std::vector<File> files; bool bToUpdate; } cases[] = {
        { "every file current", { { L"\\a.dll", Sha1Hex("a") }, { L"\\b\\c.dll", Sha1Hex("c") } }, false },
        { "current, the digits in capitals", { { L"\\a.dll", Upper(Sha1Hex("a")) } }, false },
        { "the first file missing", { { L"\\gone.dll", Sha1Hex("x") }, { L"\\a.dll", Sha1Hex("a") } }, true },
        { "the last file changed", { { L"\\a.dll", Sha1Hex("a") }, { L"\\b\\c.dll", Sha1Hex("c") }, { L"\\d.dll", Sha1Hex("new") } }, true },
        { "a file without fingerprint", { { L"\\a.dll", "" } }, true },
        { "no files at all", {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateItem root;
        root.m_nType = ItemTypeUpdate;
        // The files sit two levels below root, so the answer needs a descent through update and
        // folder. These two alone must not count, as the case without files shows.
        UpdateItem* pFolder = AddItem(*AddItem(root, ItemTypeUpdate), ItemTypeFolder);
        for (const File& f : c.files) AddItem(*pFolder, ItemTypeFile, f.path, f.fingerprint);
        // Asked before the prune, which removes items from this same tree.
        EXPECT_EQ(c.bToUpdate, HasItemToUpdate(root, install.Path().c_str()));
        PruneInstalledItemsIn(root, install.Path().c_str());
        EXPECT_EQ(c.bToUpdate, root.GetSubItemCount() > 0) << "the same answer as the whole prune";
    }
}

TEST(DropUnstorableItems, DropsTheTopLevelItemOfAPathTooLongForTheInstallFolder)
{
    TempFolder install;
    // The limit depends on the real folder's length. With a folder of 40 characters the name gets
    // 260 - 1 - 40 - 7 - 1 = 211 letters: 40 + 7 + 1 + 211 = 259 characters, and the terminating
    // null fills MAX_PATH. A folder of more than 251 characters would make the unsigned
    // subtraction wrap round.
    const std::wstring folder = install.Path();
    // The staged copy needs the install folder, "\\update" and the path.
    const std::wstring longest(MAX_PATH - 1 - folder.size() - 7 - 1, L'n');
    UpdateItem root;
    root.m_nType = ItemTypeUpdate;
    AddItem(*AddItem(root, ItemTypeUpdate), ItemTypeFile, (L"\\" + longest).c_str())->m_strName = L"fits";
    // The short path would fit on its own. It goes too because the whole top-level item is
    // dropped, even though the long path lies a folder deeper.
    UpdateItem* pTooLong = AddItem(root, ItemTypeUpdate);
    AddItem(*pTooLong, ItemTypeFile, L"\\short.dll");
    AddItem(*AddItem(*pTooLong, ItemTypeFolder), ItemTypeFile, (L"\\" + longest + L"n").c_str());
    DropUnstorableItems(root, folder.c_str());
    ASSERT_EQ(1, root.GetSubItemCount());
    EXPECT_EQ(CString(L"fits"), root.GetSubItem(0)->GetSubItem(0)->m_strName);
}

TEST(DropUnstorableItems, DropsTheItemThatListsAPathAgainInAnyLetterCase)
{
    struct Case {
        const char* pszName;
        std::vector<std::vector<const wchar_t*>> items;   // the file paths of each top-level item
        std::vector<int> kept;                            // which items stay
    };
    // In the last case item 0 clashes with itself and is dropped; its path then no longer counts
    // against item 1, which stays.
    const std::vector<Case> cases = {
        { "distinct paths", { { L"\\a.txt", L"\\b\\a.txt" }, { L"\\c.txt" } }, { 0, 1 } },
        { "a later item lists a path again", { { L"\\a.txt" }, { L"\\b.txt", L"\\a.txt" }, { L"\\c.txt" } }, { 0, 2 } },
        { "only the letter case differs", { { L"\\plugins\\a.txt" }, { L"\\PLUGINS\\A.TXT" } }, { 0 } },
        { "one item lists a path twice", { { L"\\a.txt", L"\\A.txt" }, { L"\\a.txt" } }, { 1 } },
    };
    TempFolder install;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        UpdateItem root;
        root.m_nType = ItemTypeUpdate;
        for (size_t i = 0; i < c.items.size(); ++i) {
            UpdateItem* pItem = AddItem(root, ItemTypeUpdate);
            // Positions shift once an item is dropped, so each one carries its original index as
            // its name, and _wtoi reads it back below.
            pItem->m_strName = std::to_wstring(i).c_str();
            for (const wchar_t* pszPath : c.items[i]) AddItem(*pItem, ItemTypeFile, pszPath);
        }
        DropUnstorableItems(root, install.Path().c_str());
        std::vector<int> kept;
        for (int i = 0; i < root.GetSubItemCount(); ++i) kept.push_back(_wtoi(root.GetSubItem(i)->m_strName));
        EXPECT_EQ(c.kept, kept);
    }
}
