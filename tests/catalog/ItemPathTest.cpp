// The rule for item paths.
#include "ItemPath.h"
#include <gtest/gtest.h>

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
        { L"\\COM0", true },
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.path << "\"");
        EXPECT_EQ(c.bPlain, IsPlainItemPath(CString(c.path)));
    }
}
