// Items whose work throws on a helper thread: each is a failed item, logged,
// and the other items are done; the process goes on.
#include "ParallelWork.h"
#include "DiagnosticLog.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <new>
#include <stdexcept>

using namespace testsupport;

TEST(ParallelWork, AnItemThatThrowsIsAFailedItemOnAnyThread)
{
    TempFolder folder(L"pwk");
    const std::wstring path = folder / L"updater.log";
    StartDiagnosticLog(path.c_str());
    const size_t kCount = 400;
    std::vector<int> done(kCount, 0), failed(kCount, 0);
    std::atomic<int> nOtherThreadThrows{ 0 };
    const DWORD dwCaller = GetCurrentThreadId();
    // Every seventh item throws, of three kinds; with 400 items some of them
    // run on the helpers whatever the timing.
    ForEachIndexInParallel(
        kCount,
        [&](size_t i) {
            if (i % 7 == 3) {
                if (GetCurrentThreadId() != dwCaller) ++nOtherThreadThrows;
                if (i % 3 == 0) throw std::bad_alloc();
                if (i % 3 == 1) throw std::runtime_error("a lane's fault");
                throw 42;
            }
            Sleep(i % 5 == 0 ? 1 : 0);
            done[i] = 1;
        },
        [&](size_t i) { ++failed[i]; });
    StartDiagnosticLog(CString());

    for (size_t i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i % 7 == 3 ? 0 : 1, done[i]);
        EXPECT_EQ(i % 7 == 3 ? 1 : 0, failed[i]);
    }
    const std::string log = ReadFile(path);
    EXPECT_NE(std::string::npos, log.find("parallel work: item 4 of 400 ended with an exception: ")) << log;
    EXPECT_NE(std::string::npos, log.find("std::bad_alloc; the item failed")) << log;
    EXPECT_NE(std::string::npos, log.find("a lane's fault; the item failed")) << log;
    EXPECT_NE(std::string::npos, log.find("not a std::exception; the item failed")) << log;
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(nOtherThreadThrows.load(), 0) << "helpers threw too";
    }
}
