// CParallelFetch: the files of a download handed to a few lanes that fetch
// at once, each lane a thread of its own with its own connection. Every
// request waits a round trip for its answer, so small files fetched one
// after another cost the line's latency each; a few at once hide it.
// - The first item is fetched alone: whether the server answers at all, and
//   with which credentials, is settled once. Then up to the lane count at once.
// - Large items are fetched one at a time, in list order, so the disk writes
//   them in order; small ones fill the other lanes. A large item that only
//   decodes once its form has arrived lets the next one begin meanwhile.
// - An item whose form has arrived may be decoded off the lane (Held): the
//   lane goes on with the next item, and the item ends with Release. One
//   that must be fetched again waits for a lane anew. The lanes stay while
//   an item is held.
// - The first failure stops every lane, and so does the stop event.
// - A lane whose connection the server refuses while other lanes still fetch
//   ends, and its item goes to another lane: a server may allow fewer
//   connections than asked for. The last lane's refusal is a failure.
#pragma once
#include "AfxHandle.h"
#include <condition_variable>
#include <mutex>
#include <vector>

class CParallelFetch {
public:
    enum Outcome { Fetched, Failed, Refused, Held };

    // What a lane does with one item: a single call, on the lane's thread.
    class IWork {
    public:
        virtual ~IWork() = default;
        virtual Outcome FetchItem(size_t nItem, int nLane) = 0;
    };

    // Names a transfer's stop event for as long as it runs, so that a stop
    // or another lane's failure ends it; signalled at once when the fetch is
    // already stopping.
    class CStopScope {
    public:
        CStopScope(CParallelFetch& fetch, HANDLE hStopEvent);
        ~CStopScope();
        CStopScope(const CStopScope&) = delete;
        CStopScope& operator=(const CStopScope&) = delete;

    private:
        CParallelFetch& m_fetch;
        HANDLE m_hStopEvent;
    };

    CParallelFetch(int nLanes, const std::vector<bool>& large);

    // Fetches every item; true when all were fetched. hStop (manual reset)
    // ends the run early, with false.
    bool Run(IWork& work, HANDLE hStop);
    // From any thread: no item is begun any more, and every transfer named
    // by a CStopScope is told to stop.
    void Stop();
    // From the lane of a large item whose bytes have all arrived and that
    // only decodes now: the next large item may begin on another lane.
    void EndLargeTurn(size_t nItem);
    // From any thread, for an item its lane left Held: Fetched, Failed (as
    // from a lane), or Refused to have it wait for a lane again.
    void Release(size_t nItem, Outcome outcome);
    bool IsStopping();

private:
    enum ItemState { Waiting, Taken, Aside, Done };
    static const size_t kNone = static_cast<size_t>(-1);

    void LaneLoop(IWork& work, int nLane);
    size_t TakeLocked();
    // What a lane saw of the other lanes when it took its item.
    struct Overlap {
        bool bOthersBusy = false;
        unsigned nTakes = 0;   // m_nTakes once taken
    };
    bool Finish(size_t nItem, Outcome outcome, const Overlap& overlap);
    void StopLocked();

    std::mutex m_mutex;
    std::condition_variable m_cvChanged;
    std::vector<bool> m_large;
    std::vector<ItemState> m_states;
    std::vector<char> m_turnEnded;   // a large item's turn ended before it finished
    std::vector<HANDLE> m_transferStops;
    size_t m_nFirstWaiting = 0;
    size_t m_nDone = 0;
    int m_nLanes;              // lanes still running
    int m_nBusy = 0;           // lanes with an item
    int m_nHeld = 0;           // items Aside
    unsigned m_nTakes = 0;     // items taken so far
    bool m_bLargeTaken = false;
    bool m_bStopping = false;
    bool m_bFailed = false;
    CHandle m_hLanesEnded;
};
