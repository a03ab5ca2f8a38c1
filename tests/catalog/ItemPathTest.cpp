// The rule for item paths.
#include "ItemPath.h"
#include <gtest/gtest.h>

// Table-driven checks of two predicates on an item's path: whether its text is acceptable at all,
// and whether the path still fits once it is joined to the install folder. Each test walks an
// array of paths with their expected answers and passes the path on as a CString. Many refused
// paths have an accepted near neighbour in the table, so a rule that grows too wide fails here as
// surely as one that is too narrow.
TEST(ItemPath, PlainRelativePathsOnly)
{
    struct Case { std::wstring path; bool bPlain; };
    const Case cases[] = {
        { L"\\quillora.exe", true },
        { L"\\bin\\core.dll", true },
        { L"\\data\\brushes v2\\soft round.qbr", true },
        { L"\\.config\\x", true },
        { L"\\a..b", true },
        { L"\\CONFIG.ini", true },
        { L"\\COM10", true },
        { L"\\console.txt", true },
        { L"\\nul2\\x", true },
        { L"\\d\\\x00e9t\x00e9.txt", true },
        { L"", false },
        { L"\\", false },
        { L"bin\\core.dll", false },
        { L"\\\\server\\share\\x", false },
        { L"\\bin\\\\core.dll", false },
        { L"\\bin\\", false },
        { L"\\.\\x", false },
        { L"\\..\\x", false },
        { L"\\bin\\..\\..\\x", false },
        { L"\\bin\\.", false },
        { L"\\C:\\x", false },
        { L"C:\\x", false },
        { L"\\x:stream", false },
        { L"\\bin/core.dll", false },
        { L"/bin/core.dll", false },
        { L"\\name.", false },
        { L"\\name ", false },
        { L"\\dir.\\x", false },
        { L"\\dir \\x", false },
        { L"\\ ", false },
        { L"\\a<b", false },
        { L"\\a>b", false },
        { L"\\a\"b", false },
        { L"\\a|b", false },
        { L"\\a?b", false },
        { L"\\a*b", false },
        { L"\\a\tb", false },
        { L"\\a\x001f", false },
        { std::wstring(L"\\a\0b", 4), false },
        { L"\\CON", false },
        { L"\\con", false },
        { L"\\Prn.txt", false },
        { L"\\bin\\AUX", false },
        { L"\\NUL.tar.gz", false },
        { L"\\COM1", false },
        { L"\\com9.log", false },
        { L"\\LPT1", false },
        { L"\\lpt9\\x", false },
        { L"\\CON .txt", false },
        { L"\\COM0", false },
        { L"\\lpt0.txt", false },
        { L"\\COM\x00b9", false },
        { L"\\com\x00b2.log", false },
        { L"\\LPT\x00b3", false },
        { L"\\bin\\lpt\x00b9.dll", false },
        { L"\\CONIN$", false },
        { L"\\conout$.txt", false },
        { L"\\CONIN$x", true },
        { L"\\COM\x2074", true },
        { L"\\COM\x00b9\x00b9", true },
        { L"\\update\\a.dll", false },
        { L"\\Update\\a.dll", false },
        { L"\\UPDATE", false },
        { L"\\bin\\update\\a.dll", true },
        { L"\\updates\\a.dll", true },
        { L"\\update.txt", true },
        { L"\\config\\update.ini", false },
        { L"\\CONFIG\\UPDATER.LOG", false },
        { L"\\Config\\Update.Ini", false },
        { L"\\config\\update.ini.bak", true },
        { L"\\config\\other.ini", true },
        { L"\\plugins\\config\\update.ini", true },
        { L"\\update.ini", true },
        { L"\\" + std::wstring(255, L'n'), true },
        { L"\\" + std::wstring(256, L'n'), false },
        { L"\\bin\\" + std::wstring(256, L'n') + L"\\x", false },
    };
    for (const Case& c : cases) {
        // All cases share one expectation, so the trace is what tells which path failed.
        SCOPED_TRACE(testing::Message() << "\"" << c.path << "\"");
        EXPECT_EQ(c.bPlain, IsPlainItemPath(CString(c.path)));
    }
}

TEST(ItemPath, FitsTheInstallFolderAndItsStagingFolder)
{
    // The staged copy sits under "\update": 7 more characters than the
    // installed file.
    const CString strFolder = L"C:\\Program Files\\Quillora";   // 25 characters
    struct Case { std::wstring path; bool bFits; };
    // Two limits apply, and the last two cases isolate the second. With 215 letters the staged
    // file is only 25 + 7 + 218 = 250 characters long, well under 259, so it is the length of its
    // folder that refuses it.
    const Case cases[] = {
        { L"\\quillora.exe", true },
        { L"\\" + std::wstring(226, L'n'), true },    // 25 + 7 + 227 = 259
        { L"\\" + std::wstring(227, L'n'), false },   // 260: no room for the terminating zero
        { L"\\" + std::wstring(214, L'd') + L"\\x", true },    // its staged folder: 25 + 7 + 215 = 247
        { L"\\" + std::wstring(215, L'd') + L"\\x", false },   // a folder of 248 leaves no room for a name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path.size() << " characters");
        EXPECT_EQ(c.bFits, FitsInstallFolder(strFolder, CString(c.path)));
    }
}
