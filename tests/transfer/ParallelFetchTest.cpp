// Lanes whose item work throws: the item fails as any failure does (every
// lane stops, the run answers false), the log names the exception, and the
// process goes on.
#include "ParallelFetch.h"
#include "DiagnosticLog.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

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

namespace {
// Large items: which ran at once with which. With bEndTurns each item ends
// its large turn at its start, as a lane does once its form has arrived,
// and then waits a little for the next large item to begin beside it.
class CLargeWork : public CParallelFetch::IWork {
public:
    CLargeWork(CParallelFetch& fetch, bool bEndTurns) : m_fetch(fetch), m_bEndTurns(bEndTurns) {}

    CParallelFetch::Outcome FetchItem(size_t nItem, int /*nLane*/) override
    {
        const int nRunning = ++m_nRunning;
        int nMost = m_nMostAtOnce.load();
        while (nRunning > nMost && !m_nMostAtOnce.compare_exchange_weak(nMost, nRunning)) {
        }
        ++m_nStarted;
        if (m_bEndTurns) m_fetch.EndLargeTurn(nItem);
        // Until the next item has begun, or a bounded while.
        const int nBefore = static_cast<int>(nItem) + 1;
        for (int i = 0; i < 200 && m_nStarted.load() <= nBefore && nItem + 1 < kItems; ++i) Sleep(5);
        --m_nRunning;
        return CParallelFetch::Fetched;
    }

    static const size_t kItems = 6;
    std::atomic<int> m_nRunning{ 0 };
    std::atomic<int> m_nMostAtOnce{ 0 };
    std::atomic<int> m_nStarted{ 0 };

private:
    CParallelFetch& m_fetch;
    bool m_bEndTurns;
};
}

// A large item holds the large turn until it ends it (once its form has
// arrived and only decodes) or is done: only then may the next one begin.
TEST(ParallelFetch, TheNextLargeItemBeginsOnceTheTurnEnds)
{
    for (const bool bEndTurns : { false, true }) {
        SCOPED_TRACE(bEndTurns ? "turns ended at the start" : "turns held to the end");
        CParallelFetch fetch(4, std::vector<bool>(CLargeWork::kItems, true));
        CLargeWork work(fetch, bEndTurns);
        EXPECT_TRUE(fetch.Run(work, nullptr));
        EXPECT_EQ(static_cast<int>(CLargeWork::kItems), work.m_nStarted.load());
        if (bEndTurns) EXPECT_GE(work.m_nMostAtOnce.load(), 2) << "the next began while one still ran";
        else EXPECT_EQ(1, work.m_nMostAtOnce.load()) << "one large item at a time";
    }
}

namespace {
// Every item is held aside at its first fetch (as one whose form decodes
// off the lane) and released from another thread once all are held, the
// last first; one of them with the case's outcome, the others as fetched.
class CHeldWork : public CParallelFetch::IWork {
public:
    explicit CHeldWork(size_t nItems) : m_fetches(nItems) {}

    CParallelFetch::Outcome FetchItem(size_t nItem, int /*nLane*/) override
    {
        if (m_fetches[nItem]++ > 0) return CParallelFetch::Fetched;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.push_back(nItem);
        m_cvHeld.notify_all();
        return CParallelFetch::Held;
    }

    // On the releasing thread.
    void ReleaseAll(CParallelFetch& fetch, size_t nSpecial, CParallelFetch::Outcome special)
    {
        std::vector<size_t> held;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cvHeld.wait(lock, [&] { return m_held.size() == m_fetches.size(); });
            held = m_held;
        }
        for (size_t i = held.size(); i-- > 0;) {
            if (i == 0) m_bLastReleased = true;
            fetch.Release(held[i], held[i] == nSpecial ? special : CParallelFetch::Fetched);
        }
    }

    std::vector<std::atomic<int>> m_fetches;
    std::atomic<bool> m_bLastReleased{ false };

private:
    std::mutex m_mutex;
    std::condition_variable m_cvHeld;
    std::vector<size_t> m_held;
};
}

TEST(ParallelFetch, HeldItemsKeepTheLanesUntilReleasedAndOneSentBackIsFetchedAgain)
{
    struct Case {
        const char* what;
        CParallelFetch::Outcome outcome;
        bool bFetched;
        int nFetchesOfTheItem;
    } cases[] = {
        { "every item released as fetched", CParallelFetch::Fetched, true, 1 },
        { "one released to be fetched again", CParallelFetch::Refused, true, 2 },
        { "one released as failed", CParallelFetch::Failed, false, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t kItems = 20, kSpecial = 7;
        CParallelFetch fetch(4, std::vector<bool>(kItems, false));
        CHeldWork work(kItems);
        std::thread releaser([&] { work.ReleaseAll(fetch, kSpecial, c.outcome); });
        const bool bFetched = fetch.Run(work, nullptr);
        // A failure ends the run at once; otherwise it waits for every item held.
        if (c.bFetched) EXPECT_TRUE(work.m_bLastReleased.load()) << "the run waits for every item held";
        releaser.join();
        EXPECT_EQ(c.bFetched, bFetched);
        EXPECT_EQ(c.nFetchesOfTheItem, work.m_fetches[kSpecial].load());
        for (size_t i = 0; i < kItems; ++i) {
            if (i != kSpecial) EXPECT_EQ(1, work.m_fetches[i].load()) << "item " << i;
        }
    }
}
