// Comparing dotted version numbers, and the release lines they fall in.
#include "ReleaseLine.h"
#include "Version.h"
#include <gtest/gtest.h>

TEST(Version, Compare)
{
    struct Case { const wchar_t* first; const wchar_t* second; int nExpected; };
    const Case cases[] = {
        { L"1.10.0", L"1.9.0", 1 },
        { L"1.9.0", L"1.10.0", -1 },
        { L"2.0.0.5", L"2.0.0.1", 0 },
        { L"1..2.3", L"1.2.3", 0 },
        { L".1.2.3.", L"1.2.3", 0 },
        { L"1a.2", L"1.2.0", 0 },
        { L"x.1", L"0.1.0", 0 },
        { L"2.0.0", L"1.99.99", 1 },
        { L"1.99.99", L"2.0.0", -1 },
        { L"2.0.0", L"2.0.0", 0 },
        { L"1.0.1", L"1.0.0", 1 },
        { L" 3.+1.-1", L"3.1.0", -1 },
        // Missing components count as 0.
        { L"2", L"2.0.0", 0 },
        { L"2.1", L"2.0.9", 1 },
        { L"", L"0.0.0", 0 },
        { L"", L"1.0.0", -1 },
        { L"1.0.0", L"", 1 },
        // Beyond 32 bits a component holds at the limit.
        { L"99999999999.0.0", L"2147483647.0.0", 0 },
        { L"99999999999.0.0", L"2147483646.9.9", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.first << "\" against \"" << c.second << "\"");
        EXPECT_EQ(c.nExpected, CompareVersions(c.first, c.second));
    }
}

TEST(Version, ArgumentsAreNotChanged)
{
    CString strFirst = L"1..2.3", strSecond = L"1.2";
    CompareVersions(strFirst, strSecond);
    EXPECT_EQ(CString(L"1..2.3"), strFirst);
    EXPECT_EQ(CString(L"1.2"), strSecond);
}

// The line a version falls in, and the line a policy's prefix holds to: the
// folder name both sides must agree on.
TEST(Version, ReleaseLines)
{
    struct Case { const wchar_t* text; const wchar_t* ofVersion; const wchar_t* ofPrefix; };
    const Case cases[] = {
        { L"1.1.0", L"1.1", L"" },
        { L"10.20.300", L"10.20", L"" },
        { L"1.1.", L"1.1", L"1.1" },
        { L"1.1", L"1.1", L"1.1" },
        { L"1.", L"", L"" },
        { L"1", L"", L"" },
        { L"1.1.3.", L"1.1", L"" },
        { L"1..1", L"", L"" },
        { L".1.", L"", L"" },
        { L"1.1..", L"1.1", L"" },
        { L"1.x", L"", L"" },
        { L"1.1a", L"", L"" },
        { L"", L"", L"" },
        // No part longer than a 32-bit number reaches a URL.
        { L"12345678901.1.", L"", L"" },
        { L"1.12345678901", L"", L"" },
        { L"1234567890.1234567890.", L"1234567890.1234567890", L"1234567890.1234567890" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.text << "\"");
        EXPECT_EQ(CString(c.ofVersion), ReleaseLineOfVersion(c.text));
        EXPECT_EQ(CString(c.ofPrefix), ReleaseLineOfPrefix(c.text));
    }
    EXPECT_EQ(CString(L"lines/1.1/"), ReleaseLineUrlPath(L"1.1"));
}
