// What a list says beyond the Part's reader: the root's rollout and minimum
// Windows, and each item's SHA-256, all as attributes that a reader without
// them passes over.
#include "CatalogTestUtil.h"
#include "RolloutNumber.h"
#include "WindowsVersion.h"
#include <gtest/gtest.h>

// Feeds small list texts to the loader and checks which root attributes, item attributes and
// removals come out, and how the version and rollout number texts are parsed. The loader's result
// carries a success flag, the terms from the root and the item tree. The flag is asserted before
// the tree is read, because the later lines go through its root pointer. An absent attribute shows
// up as an empty string and does not fail the load.
TEST(ListTerms, RootAttributesAndItemSha256AreRead)
{
    const LoadedList list = LoadListText(
        "<update version=\"1.4.2\" published=\"2026-12-01\" rollout-days=\"7\" min-windows=\"6.1\" expires=\"2027-01-01\">"
        "<item sha256=\"ABCDEF\"><type>file</type><path>\\a.dll</path><fingerprint>f</fingerprint></item>"
        "<item><type>file</type><path>\\b.dll</path></item></update>");
    ASSERT_TRUE(list.bLoaded);
    EXPECT_EQ(CString(L"2026-12-01"), list.terms.strPublished);
    EXPECT_EQ(CString(L"7"), list.terms.strRolloutDays);
    EXPECT_EQ(CString(L"6.1"), list.terms.strMinWindows);
    EXPECT_EQ(CString(L"2027-01-01"), list.terms.strExpires);
    // The count is asserted first because the next lines index items 0 and 1.
    ASSERT_EQ(2, list.pRoot->GetSubItemCount());
    EXPECT_EQ(CString(L"ABCDEF"), list.pRoot->GetSubItem(0)->m_strSha256);
    // A copied tree has to carry the digest too; a field left out of the copy would show here as
    // an empty string.
    EXPECT_EQ(CString(L"ABCDEF"), list.pRoot->GetSubItem(0)->CopyTree()->m_strSha256);
    EXPECT_TRUE(list.pRoot->GetSubItem(1)->m_strSha256.IsEmpty());

    const LoadedList plain = LoadListText("<update version=\"1.4.2\"><item><path>\\a.dll</path></item></update>");
    ASSERT_TRUE(plain.bLoaded);
    EXPECT_TRUE(plain.terms.strPublished.IsEmpty() && plain.terms.strRolloutDays.IsEmpty() &&
                plain.terms.strMinWindows.IsEmpty());
}

TEST(ListTerms, WindowsVersionAndRolloutNumberTexts)
{
    struct VersionCase { const wchar_t* text; bool bRead; DWORD nMajor, nMinor; };
    // Exactly two numbers with one dot between them are read, and leading zeros are harmless. A
    // third part, a sign, a comma or a five-digit number is refused. Refused cases leave the two
    // numbers out, which makes them zero, and they are not compared.
    const VersionCase versions[] = {
        { L"6.1", true, 6, 1 }, { L"10.0", true, 10, 0 }, { L"06.01", true, 6, 1 },
        { L"6", false }, { L"6.", false }, { L".1", false }, { L"6.1.7601", false }, { L"6,1", false },
        { L"win7", false }, { L"", false }, { L"12345.0", false }, { L"-6.1", false },
    };
    for (const VersionCase& c : versions) {
        SCOPED_TRACE(Narrow(c.text));
        WindowsVersion version;
        ASSERT_EQ(c.bRead, ParseWindowsVersion(c.text, version));
        if (c.bRead) {
            EXPECT_TRUE(version.nMajor == c.nMajor && version.nMinor == c.nMinor);
        }
    }
    // The major number decides first and the minor only breaks a tie: 10.0 is at least 6.1
    // although 0 is below 1, and 5.9 is below 6.0 although 9 is above 0. Equal versions count as
    // at least.
    EXPECT_TRUE(IsAtLeast({ 10, 0 }, { 6, 1 }));
    EXPECT_TRUE(IsAtLeast({ 6, 1 }, { 6, 1 }));
    EXPECT_FALSE(IsAtLeast({ 6, 1 }, { 6, 2 }));
    EXPECT_FALSE(IsAtLeast({ 5, 9 }, { 6, 0 }));

    struct NumberCase { const wchar_t* text; bool bRead; double dNumber; };
    // Accepted texts are "0." followed by digits, nine at the longest here, so the value stays
    // below 1. Ten digits are refused even when the last is a zero.
    const NumberCase numbers[] = {
        { L"0.5", true, 0.5 }, { L"0.000000", true, 0 }, { L"0.999999", true, 0.999999 }, { L"0.123456789", true, 0.123456789 },
        { L"1.0", false }, { L"0.", false }, { L".5", false }, { L"0.5x", false }, { L"-0.5", false },
        { L"0.1234567890", false }, { L"", false },
    };
    for (const NumberCase& c : numbers) {
        SCOPED_TRACE(Narrow(c.text));
        // Starts at a value no accepted text can give, so a parser that reports success without
        // storing a number fails even the case that expects 0.
        double dNumber = -1;
        ASSERT_EQ(c.bRead, ParseRolloutNumber(c.text, dNumber));
        if (c.bRead) {
            // The tolerance is far finer than the ninth decimal, so one wrong digit still fails.
            EXPECT_NEAR(c.dNumber, dNumber, 1e-12);
        }
    }
}

TEST(ListTerms, AtMostTheBoundOfRemovalsIsRead)
{
    // Each removal costs the check a look at an installed file.
    std::string list = "<update version=\"1.4.2\"><removals>";
    // Goes past the bound so that the surplus is real: the list must still load, with exactly the
    // bound's number of removals kept and the first listed one in front.
    const size_t nListed = kMaxListedRemovals + 100;
    for (size_t i = 0; i < nListed; ++i)
        list += "<remove path=\"\\plugins\\p" + std::to_string(i) + ".dll\" sha1=\"" + std::string(40, 'a') + "\"/>";
    list += "</removals></update>";
    const LoadedList loaded = LoadListText(list);
    ASSERT_TRUE(loaded.bLoaded);
    ASSERT_EQ(kMaxListedRemovals, loaded.terms.removals.size());
    EXPECT_EQ(CString(L"\\plugins\\p0.dll"), loaded.terms.removals.front().strPath);
}

TEST(ListTerms, ImportanceAndDowngradeAreReadAndUnknownAttributesPassedOver)
{
    // What an older updater meets in a newer list: attributes it does not
    // know, on the root and on an item, change nothing it reads.
    const LoadedList list = LoadListText(
        "<update version=\"1.4.2\" important=\"yes\" required-below=\"1.3.0\" downgrade=\"allowed\" "
        "some-future-control=\"7\"><features><feature>Faster</feature></features>"
        "<item color=\"red\"><type>file</type><path>\\a.dll</path><fingerprint>f</fingerprint></item></update>");
    ASSERT_TRUE(list.bLoaded);
    EXPECT_EQ(CString(L"1.4.2"), list.strVersion);
    ASSERT_EQ(1u, list.features.size());
    // The item with the unknown color attribute must stay in the tree; skipping the attribute must
    // not skip its element.
    ASSERT_EQ(1, list.pRoot->GetSubItemCount());
    EXPECT_EQ(CString(L"\\a.dll"), list.pRoot->GetSubItem(0)->m_strPath);
    EXPECT_EQ(CString(L"yes"), list.terms.strImportant);
    EXPECT_EQ(CString(L"1.3.0"), list.terms.strRequiredBelow);
    EXPECT_EQ(CString(L"allowed"), list.terms.strDowngrade);

    // A list without these attributes loads as well, and all three terms stay empty.
    const LoadedList plain = LoadListText("<update version=\"1.4.2\"><item><path>\\a.dll</path></item></update>");
    ASSERT_TRUE(plain.bLoaded);
    EXPECT_TRUE(plain.terms.strImportant.IsEmpty() && plain.terms.strRequiredBelow.IsEmpty() &&
                plain.terms.strDowngrade.IsEmpty());
}
