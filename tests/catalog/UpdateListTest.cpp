// The update list document and the item tree.
#include "CatalogTestUtil.h"
#include <gtest/gtest.h>

namespace {
const char kSibling[] = "<item><name>sibling</name><path>\\s.dll</path></item>";

// One item element followed by a sibling that always loads.
LoadedList LoadItem(const std::string& itemXml)
{
    return LoadListText("<update version=\"2.0.0\"><item>" + itemXml + "</item>" + kSibling + "</update>");
}

std::vector<std::string> Names(const UpdateItem& item)
{
    std::vector<std::string> names;
    for (int i = 0; i < item.GetSubItemCount(); ++i) names.push_back(Narrow(item.GetSubItem(i)->m_strName));
    return names;
}
}

TEST(UpdateList, DocumentLevel)
{
    struct Case { const char* what; std::string xml; bool bLoaded; const char* version; };
    const Case cases[] = {
        { "declaration and comment ahead of update are skipped",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- published -->\n<update version=\"3.1.0\"/>", true, "3.1.0" },
        { "byte order mark ahead of update", "\xEF\xBB\xBF<update version=\"1\"></update>", true, "1" },
        { "no version attribute gives the empty text", "<update/>", true, "" },
        { "plural root is rejected", "<updates version=\"3.1.0\"/>", false, "" },
        { "capitalised root is rejected", "<Update version=\"3.1.0\"/>", false, "" },
        { "empty file is rejected", "", false, "" },
        { "blank file is rejected", "  \r\n ", false, "" },
        { "only a comment is rejected", "<!-- nothing -->", false, "" },
        { "not well-formed is rejected", "<update><item></update>", false, "" },
        { "unclosed root is rejected", "<update version=\"2\">", false, "" },
        { "nothing after the first element is read", "<update version=\"2\"/><update version=\"3\"/>", true, "2" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedList list = LoadListText(c.xml);
        EXPECT_EQ(c.bLoaded, list.bLoaded);
        if (c.bLoaded) {
            EXPECT_EQ(c.version, Narrow(list.strVersion));
        }
    }
}

TEST(UpdateList, RejectedListLeavesOutputsUntouched)
{
    CString strVersion = L"keep";
    std::vector<CString> features{ CString(L"old line") };
    UpdateItem root;
    root.AddSubItem(new UpdateItem);
    EXPECT_FALSE(LoadUpdateList(L"C:\\no\\such\\folder\\updatelist.xml", strVersion, features, root));
    testsupport::TempFolder folder(L"qcat");
    testsupport::WriteFile(folder / L"bad.xml", "<updates version=\"9\"><item/></updates>");
    EXPECT_FALSE(LoadUpdateList(CString(folder / L"bad.xml"), strVersion, features, root));
    EXPECT_EQ(CString(L"keep"), strVersion);
    ASSERT_EQ(1u, features.size());
    EXPECT_EQ(1, root.GetSubItemCount());
}

TEST(UpdateList, ItemsAreAppendedToTheRoot)
{
    testsupport::TempFolder folder(L"qcat");
    testsupport::WriteFile(folder / L"l.xml", std::string("<update>") + kSibling + "</update>");
    CString strVersion;
    std::vector<CString> features;
    UpdateItem root;
    root.AddSubItem(new UpdateItem);
    ASSERT_TRUE(LoadUpdateList(CString(folder / L"l.xml"), strVersion, features, root));
    ASSERT_EQ(2, root.GetSubItemCount());
    EXPECT_EQ(&root, root.GetSubItem(1)->m_pParent);
    EXPECT_EQ(CString(L"sibling"), root.GetSubItem(1)->m_strName);
}

TEST(UpdateList, ItemFields)
{
    LoadedList list = LoadItem(
        "<name>Core</name><desc>Main files</desc><path>\\bin\\core.dll</path><size>1234</size>"
        "<fingerprint>0123456789abcdef0123456789abcdef01234567</fingerprint><type>file</type>"
        "<compulsory>true</compulsory><actions><run command=\"regsvr32 core.dll\"/><x command=\"\"/></actions>");
    ASSERT_TRUE(list.bLoaded);
    EXPECT_EQ("2.0.0", Narrow(list.strVersion));
    ASSERT_EQ(2, list.pRoot->GetSubItemCount());
    const UpdateItem& item = *list.pRoot->GetSubItem(0);
    EXPECT_EQ("Core", Narrow(item.m_strName));
    EXPECT_EQ("Main files", Narrow(item.m_strDesc));
    EXPECT_EQ("\\bin\\core.dll", Narrow(item.m_strPath));
    EXPECT_EQ(1234, item.m_nSize);
    EXPECT_EQ("0123456789abcdef0123456789abcdef01234567", Narrow(item.m_strFingerprint));
    EXPECT_EQ(ItemTypeFile, item.m_nType);
    EXPECT_TRUE(item.m_bCompulsory);
    ASSERT_EQ(2u, item.m_actions.size());
    EXPECT_EQ("regsvr32 core.dll", Narrow(item.m_actions[0].m_strCommand));
    EXPECT_EQ("", Narrow(item.m_actions[1].m_strCommand));
    EXPECT_EQ(list.pRoot.get(), item.m_pParent);
}

TEST(UpdateList, ItemCases)
{
    // loaded: whether the first item survives; check: a field of it.
    struct Case { const char* what; std::string xml; bool bLoaded; int nType; int nSize; bool bCompulsory; };
    const Case cases[] = {
        { "a capitalised Name fails its item", "<Name>x</Name><path>\\a</path>", false, 0, 0, false },
        { "an unknown element fails its item", "<path>\\a</path><colour>red</colour>", false, 0, 0, false },
        { "missing type leaves a file", "<path>\\a</path>", true, ItemTypeFile, 0, false },
        { "type file", "<type>file</type><path>\\a</path>", true, ItemTypeFile, 0, false },
        { "type folder", "<type>folder</type>", true, ItemTypeFolder, 0, false },
        { "type File with a capital gives an update", "<type>File</type>", true, ItemTypeUpdate, 0, false },
        { "empty type gives an update", "<type></type>", true, ItemTypeUpdate, 0, false },
        { "compulsory true", "<path>\\a</path><compulsory>true</compulsory>", true, 0, 0, true },
        { "compulsory TRUE is false", "<path>\\a</path><compulsory>TRUE</compulsory>", true, 0, 0, false },
        { "compulsory 1 is false", "<path>\\a</path><compulsory>1</compulsory>", true, 0, 0, false },
        { "size 12abc is 12", "<path>\\a</path><size>12abc</size>", true, 0, 12, false },
        { "size abc is 0", "<path>\\a</path><size>abc</size>", true, 0, 0, false },
        { "size with blanks and a sign", "<path>\\a</path><size>  -7</size>", true, 0, -7, false },
        { "size empty is 0", "<path>\\a</path><size/>", true, 0, 0, false },
        { "size at the 32-bit top", "<path>\\a</path><size>2147483647</size>", true, 0, 2147483647, false },
        { "size at the 32-bit bottom", "<path>\\a</path><size>-2147483648</size>", true, 0, -2147483647 - 1, false },
        { "size one past the top fails", "<path>\\a</path><size>2147483648</size>", false, 0, 0, false },
        { "size one past the bottom fails", "<path>\\a</path><size>-2147483649</size>", false, 0, 0, false },
        { "size of twenty digits fails", "<path>\\a</path><size>99999999999999999999</size>", false, 0, 0, false },
        { "a later value replaces an earlier", "<path>\\a</path><size>5</size><size>6</size>", true, 0, 6, false },
        { "an action without command fails", "<path>\\a</path><actions><run cmd=\"x\"/></actions>", false, 0, 0, false },
        { "an empty actions block adds nothing", "<path>\\a</path><actions/>", true, 0, 0, false },
        { "a file item without a path fails", "<name>x</name>", false, 0, 0, false },
        { "an unsafe path fails", "<path>\\..\\evil.dll</path>", false, 0, 0, false },
        { "an unsafe path fails a folder too", "<type>folder</type><path>C:\\x</path>", false, 0, 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedList list = LoadItem(c.xml);
        ASSERT_TRUE(list.bLoaded);
        ASSERT_EQ(c.bLoaded ? 2 : 1, list.pRoot->GetSubItemCount());
        EXPECT_EQ("sibling", Narrow(list.pRoot->GetSubItem(c.bLoaded ? 1 : 0)->m_strName));
        if (!c.bLoaded) continue;
        const UpdateItem& item = *list.pRoot->GetSubItem(0);
        EXPECT_EQ(c.nType, item.m_nType);
        EXPECT_EQ(c.nSize, item.m_nSize);
        EXPECT_EQ(c.bCompulsory, item.m_bCompulsory);
    }
}

TEST(UpdateList, FeatureLines)
{
    LoadedList list = LoadListText(
        "<update><features><f>One</f><line>Two</line><x/><f>Three</f></features>"
        "<other><f>not a feature</f></other><features><g><![CDATA[Four & more]]></g></features></update>");
    ASSERT_TRUE(list.bLoaded);
    ASSERT_EQ(4u, list.features.size());
    EXPECT_EQ("One", Narrow(list.features[0]));
    EXPECT_EQ("Two", Narrow(list.features[1]));
    EXPECT_EQ("Three", Narrow(list.features[2]));
    EXPECT_EQ("Four & more", Narrow(list.features[3]));
}

TEST(UpdateList, TheVersionIsDigitsAndDotsOrTheListIsRefused)
{
    struct Case { const char* version; bool bLoaded; } cases[] = {
        { "2.0.0", true },
        { "10.20.30.40", true },
        { "1", true },
        { "12345678901234567890123456789.12", true },   // 32 characters
        { "12345678901234567890123456789.123", false },  // 33
        { "2.0.0&#10;update-cache=C:\\x", false },      // a line for the settings file
        { "2.0.0&#13;", false },
        { "2.0.0 beta", false },
        { " 2.0.0", false },
        { "v2", false },
        { "2,0", false },
        { "-1", false },
        { "\xEF\xBC\x92.0", false },                      // a full-width digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        LoadedList list = LoadListText(std::string("<update version=\"") + c.version + "\">" + kSibling + "</update>");
        EXPECT_EQ(c.bLoaded, list.bLoaded);
        EXPECT_EQ(c.bLoaded ? 1 : 0, list.pRoot->GetSubItemCount());
    }
}

TEST(UpdateList, FeatureLinesAreBoundedForTheScreen)
{
    struct Case { const char* what; std::string features; std::vector<std::string> lines; } cases[] = {
        { "control characters are dropped", "<f>a&#10;b&#13;c&#9;d\x01" "e&#127;f</f>", { "abcdef" } },
        { "an ampersand stays", "<f>Save &amp; share</f>", { "Save & share" } },
        { "a line of 1,500 characters keeps 1,000", "<f>" + std::string(1500, 'x') + "</f>", { std::string(1000, 'x') } },
        { "1,000 characters after the dropped ones", "<f>&#10;" + std::string(1000, 'y') + "z</f>", { std::string(1000, 'y') } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedList list = LoadListText("<update><features>" + c.features + "</features></update>");
        ASSERT_TRUE(list.bLoaded);
        std::vector<std::string> lines;
        for (const CString& strLine : list.features) lines.push_back(Narrow(strLine));
        EXPECT_EQ(c.lines, lines);
    }
    std::string many = "<update><features>";
    for (int i = 0; i < 80; ++i) many += "<f>line</f>";
    many += "</features><features>";
    for (int i = 0; i < 80; ++i) many += "<f>more</f>";
    LoadedList list = LoadListText(many + "</features></update>");
    ASSERT_TRUE(list.bLoaded);
    EXPECT_EQ(100u, list.features.size()) << "at most 100 lines, over every features block";
    EXPECT_EQ("more", Narrow(list.features.back()));
}

TEST(UpdateList, FailingSubItemDropsItsWholeTopLevelItem)
{
    LoadedList list = LoadListText(
        "<update>"
        "<item><name>A</name><type>update</type><sub-items>"
        "  <item><name>A1</name><path>\\a1</path></item>"
        "  <folder><name>A2</name><type>folder</type><sub-items><item><path>\\a2\\x</path><bogus/></item></sub-items></folder>"
        "</sub-items></item>"
        "<item><name>B</name><type>update</type><sub-items>"
        "  <file><name>B1</name><path>\\b1</path></file><any><name>B2</name><path>\\b2</path></any>"
        "</sub-items><sub-items><item><name>B3</name><path>\\b3</path></item></sub-items></item>"
        "</update>");
    ASSERT_TRUE(list.bLoaded);
    EXPECT_EQ(std::vector<std::string>{ "B" }, Names(*list.pRoot));
    const UpdateItem* pB = list.pRoot->GetSubItem(0);
    EXPECT_EQ((std::vector<std::string>{ "B1", "B2", "B3" }), Names(*pB));
    EXPECT_EQ(pB, pB->GetSubItem(2)->m_pParent);
    EXPECT_EQ(1, list.terms.nRefusedItems);
    EXPECT_EQ(L"its element \"bogus\" cannot be read", std::wstring(list.terms.strFirstRefusal.GetString()));
}

TEST(UpdateList, ARefusedItemIsCountedWithTheFirstReason)
{
    struct Case { const char* what; std::string items; int nRefused; const wchar_t* reason; } cases[] = {
        { "none", "<item><path>\\a</path></item>", 0, L"" },
        { "a path that leaves the folder, deep inside",
          "<item><type>update</type><sub-items><item><path>..\\secret\\s.txt</path></item></sub-items></item>"
          "<item><path>C:\\x</path></item>",
          2, L"the path \"..\\secret\\s.txt\" is not a plain relative path" },
        { "a file without a path", "<item><name>x</name></item>", 1, L"a file without a path" },
        { "a control character is not logged", "<item><path>\\a&#1;b\\..\\c</path></item>", 1,
          L"the path \"\\a?b\\..\\c\" is not a plain relative path" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedList list = LoadListText("<update version=\"2.0.0\">" + c.items + "</update>");
        ASSERT_TRUE(list.bLoaded);
        EXPECT_EQ(c.nRefused, list.terms.nRefusedItems);
        EXPECT_EQ(std::wstring(c.reason), std::wstring(list.terms.strFirstRefusal.GetString()));
    }
}

TEST(UpdateList, AllItemsFailingGivesAnEmptyRoot)
{
    LoadedList list = LoadListText("<update version=\"2\"><item><Name/></item><item><bad/></item></update>");
    EXPECT_TRUE(list.bLoaded);
    EXPECT_EQ(0, list.pRoot->GetSubItemCount());
}

TEST(UpdateItemTree, TotalSizeCountsFileItemsOnly)
{
    LoadedList list = LoadListText(
        "<update><item><type>update</type><size>1000</size><sub-items>"
        "<item><path>\\a</path><size>100</size></item><item><path>\\b</path><size>250</size></item>"
        "<item><type>folder</type><size>7</size><sub-items><item><path>\\c\\d</path><size>50</size></item></sub-items></item>"
        "</sub-items></item></update>");
    ASSERT_TRUE(list.bLoaded);
    EXPECT_EQ(400, list.pRoot->GetTotalSize());
}

TEST(UpdateItemTree, SubItemOperations)
{
    UpdateItem root;
    UpdateItem* pA = new UpdateItem;
    UpdateItem* pB = new UpdateItem;
    root.AddSubItem(pA);
    root.AddSubItem(nullptr);
    root.AddSubItem(pB);
    ASSERT_EQ(2, root.GetSubItemCount());
    EXPECT_EQ(&root, pB->m_pParent);
    EXPECT_EQ(1, root.IndexOfSubItem(pB));
    EXPECT_EQ(-1, root.IndexOfSubItem(nullptr));
    EXPECT_EQ(-1, root.IndexOfSubItem(&root));
    EXPECT_EQ(nullptr, root.GetSubItem(-1));
    EXPECT_EQ(nullptr, root.GetSubItem(2));
    EXPECT_EQ(nullptr, root.RemoveSubItemAt(-1));
    EXPECT_EQ(nullptr, root.RemoveSubItemAt(2));
    EXPECT_EQ(2, root.GetSubItemCount());

    std::unique_ptr<UpdateItem> pRemoved(root.RemoveSubItemAt(0));
    EXPECT_EQ(pA, pRemoved.get());
    EXPECT_EQ(nullptr, pRemoved->m_pParent);
    ASSERT_EQ(1, root.GetSubItemCount());
    EXPECT_EQ(pB, root.GetSubItem(0));

    pB->m_strName = L"kept";
    pB->m_nSize = 5;
    pB->m_actions.push_back(ItemAction());
    pB->AddSubItem(new UpdateItem);
    pB->Clear();
    EXPECT_EQ(nullptr, pB->m_pParent);
    EXPECT_EQ(0, pB->GetSubItemCount());
    EXPECT_TRUE(pB->m_actions.empty());
    EXPECT_EQ(CString(L"kept"), pB->m_strName);
    EXPECT_EQ(5, pB->m_nSize);
}

TEST(UpdateItemTree, LoadFromNullElementFails)
{
    UpdateItem item;
    EXPECT_FALSE(item.LoadFromElement(nullptr));
}
