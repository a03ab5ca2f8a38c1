// Lanes whose item work throws: the item fails as any failure does (every
// lane stops, the run answers false), the log names the exception, and the
// process goes on.
#include "ParallelFetch.h"
#include "DiagnosticLog.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>

using namespace testsupport;

namespace {
class CThrowingWork : public CParallelFetch::IWork {
public:
    CThrowingWork(size_t nThrowing, std::function<void()> thrower) : m_nThrowing(nThrowing), m_thrower(std::move(thrower)) {}

    CParallelFetch::Outcome FetchItem(size_t nItem, int /*nLane*/) override
    {
        ++m_nStarted;
        if (nItem == m_nThrowing) m_thrower();
        Sleep(2);
        return CParallelFetch::Fetched;
    }

    std::atomic<int> m_nStarted{ 0 };

private:
    size_t m_nThrowing;
    std::function<void()> m_thrower;
};
}

TEST(ParallelFetch, AnExceptionInALaneIsAFailedItem)
{
    struct Case {
        const char* what;
        size_t nThrowing;   // 0 is fetched alone, the others beside other lanes
        std::function<void()> thrower;
        const char* logged;
    } cases[] = {
        { "bad_alloc on the first item", 0, [] { throw std::bad_alloc(); }, "std::bad_alloc" },
        { "bad_alloc beside other lanes", 7, [] { throw std::bad_alloc(); }, "std::bad_alloc" },
        { "a runtime_error", 12, [] { throw std::runtime_error("no more handles"); }, "no more handles" },
        { "not a std::exception", 5, [] { throw 7; }, "not a std::exception" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder(L"pft");
        const std::wstring path = folder / L"updater.log";
        StartDiagnosticLog(path.c_str());
        const size_t kItems = 40;
        CParallelFetch fetch(4, std::vector<bool>(kItems, false));
        CThrowingWork work(c.nThrowing, c.thrower);
        EXPECT_FALSE(fetch.Run(work, nullptr));
        EXPECT_TRUE(fetch.IsStopping()) << "the failure stops every lane";
        EXPECT_LT(work.m_nStarted.load(), static_cast<int>(kItems)) << "no item is begun after the failure";
        StartDiagnosticLog(CString());
        const std::string log = ReadFile(path);
        const std::string item = "item " + std::to_string(c.nThrowing + 1) + " ended with an exception: ";
        EXPECT_NE(std::string::npos, log.find(item + c.logged + "; the item failed")) << log;
    }
}
