// A worker still running when the program ends never sees the runtime
// destroy what it uses: it ends first, or the process ends with it, and the
// exit code is the program's own.
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace testsupport;

TEST(WorkerAtExit, NeverOutlivesTheStaticObjects)
{
    struct Case { const char* what; const wchar_t* arguments; } cases[] = {
        { "a worker that ends soon after", L"100" },
        { "a worker that never ends", L"" },
    };
    TempFolder folder;
    CopyBuilt(L"exit_probe.exe", folder.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DWORD dwStart = GetTickCount();
        EXPECT_EQ(7u, RunProgram(folder / L"exit_probe.exe", c.arguments, folder.Path()));
        EXPECT_LT(GetTickCount() - dwStart, 5000u);
    }
}
