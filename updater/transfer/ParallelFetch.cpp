/*
 * Hands out item indexes to a set of lane threads and gathers how each item ended. Run starts the
 * lanes and waits until the last one leaves or the stop event fires; each lane loops through
 * TakeLocked, the caller's FetchItem and Finish. An item left Held stays Aside until Release
 * finishes it or puts it back to Waiting. One mutex guards the states and counters, and a
 * condition variable wakes idle lanes whenever a change may let them take an item or leave.
 */
#include "ParallelFetch.h"
#include "DiagnosticLog.h"
#include <algorithm>
#include <exception>
#include <thread>

namespace {
// An exception would end the process from a lane's thread: it fails the
// item, as any other failure does, and stops the other lanes.
CParallelFetch::Outcome FetchOrFail(CParallelFetch::IWork& work, size_t nItem, int nLane)
{
    CString strWhat;
    try {
        return work.FetchItem(nItem, nLane);
    } catch (const std::exception& e) {
        strWhat = ExceptionTextForLog(e.what());
    } catch (...) {
        strWhat = ExceptionTextForLog(nullptr);
    }
    CString strLine;
    strLine.Format(L"download: lane %d: item %u ended with an exception: %s; the item failed", nLane + 1,
                   static_cast<unsigned>(nItem + 1), strWhat.GetString());
    LogLine(strLine);
    return CParallelFetch::Failed;
}
}

CParallelFetch::CStopScope::CStopScope(CParallelFetch& fetch, HANDLE hStopEvent)
    : m_fetch(fetch), m_hStopEvent(hStopEvent)
{
    // Registering and testing m_bStopping under one lock leaves no gap: an earlier stop is seen
    // here, a later one finds the event in the list.
    std::lock_guard<std::mutex> lock(m_fetch.m_mutex);
    m_fetch.m_transferStops.push_back(hStopEvent);
    if (m_fetch.m_bStopping) SetEvent(hStopEvent);
}

CParallelFetch::CStopScope::~CStopScope()
{
    std::lock_guard<std::mutex> lock(m_fetch.m_mutex);
    auto& stops = m_fetch.m_transferStops;
    stops.erase(std::find(stops.begin(), stops.end(), m_hStopEvent));
}

// Four lanes for two items become two; an empty list still gives one.
CParallelFetch::CParallelFetch(int nLanes, const std::vector<bool>& large)
    : m_large(large), m_states(large.size(), Waiting), m_turnEnded(large.size(), 0),
      m_nLanes(std::max(1, std::min(nLanes, static_cast<int>(large.size())))),
      m_hLanesEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

bool CParallelFetch::Run(IWork& work, HANDLE hStop)
{
    if (m_states.empty()) return true;
    std::vector<std::thread> lanes;
    {
        // New lanes block on this mutex until all are started, so none can count itself off before
        // m_nLanes is corrected below.
        std::lock_guard<std::mutex> lock(m_mutex);
        try {
            for (int nLane = 0; nLane < m_nLanes; ++nLane) lanes.emplace_back(&CParallelFetch::LaneLoop, this, std::ref(work), nLane);
        } catch (const std::exception&) {
            LogFailure(L"download: starting a lane", L"CreateThread", GetLastError());
            m_nLanes = static_cast<int>(lanes.size());
        }
        if (lanes.empty()) return false;
    }
    HANDLE waits[] = { m_hLanesEnded.Get(), hStop };
    // Anything but the lanes' own end, a failed wait included, stops the run, so the joins below
    // can finish.
    if (WaitForMultipleObjects(hStop ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) Stop();
    for (std::thread& lane : lanes) lane.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_bFailed && m_nDone == m_states.size();
}

void CParallelFetch::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    StopLocked();
}

bool CParallelFetch::IsStopping()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bStopping;
}

void CParallelFetch::EndLargeTurn(size_t nItem)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second call must not clear m_bLargeTaken, which may by then belong to the next large item.
    if (nItem >= m_states.size() || !m_large[nItem] || m_states[nItem] != Taken || m_turnEnded[nItem]) return;
    m_turnEnded[nItem] = 1;
    m_bLargeTaken = false;
    m_cvChanged.notify_all();
}

// After a stop the lanes leave without waiting for held items, so this may be called once Run has
// returned; the object must still exist then.
void CParallelFetch::Release(size_t nItem, Outcome outcome)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (nItem >= m_states.size() || m_states[nItem] != Aside) return;
    --m_nHeld;
    m_cvChanged.notify_all();
    if (outcome == Refused && !m_bStopping) {
        m_states[nItem] = Waiting;
        m_nFirstWaiting = std::min(m_nFirstWaiting, nItem);
        return;
    }
    m_states[nItem] = Done;
    if (outcome == Fetched) {
        ++m_nDone;
    } else {
        m_bFailed = true;
        StopLocked();
    }
}

void CParallelFetch::StopLocked()
{
    m_bStopping = true;
    for (HANDLE hStop : m_transferStops) SetEvent(hStop);
    m_cvChanged.notify_all();
}

void CParallelFetch::LaneLoop(IWork& work, int nLane)
{
    for (;;) {
        size_t nItem = kNone;
        Overlap overlap;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // An idle lane stays while an item is held, since Release may send it back to Waiting.
            while (!m_bStopping && (m_nFirstWaiting < m_states.size() || m_nHeld > 0) &&
                   (nItem = TakeLocked()) == kNone)
                m_cvChanged.wait(lock);
            if (nItem == kNone) {
                if (--m_nLanes == 0) SetEvent(m_hLanesEnded.Get());
                m_cvChanged.notify_all();
                return;
            }
            overlap.bOthersBusy = m_nBusy++ > 0;
            // Finish compares this number: if this was take 5 and m_nTakes is now 6, another
            // transfer began meanwhile, even if it has already ended.
            overlap.nTakes = ++m_nTakes;
        }
        // On false, Finish has already taken this lane out of m_nLanes.
        if (!Finish(nItem, FetchOrFail(work, nItem, nLane), overlap)) return;
    }
}

size_t CParallelFetch::TakeLocked()
{
    // The first item alone, until it has arrived.
    if (m_nDone == 0 && m_nBusy > 0) return kNone;
    for (size_t i = m_nFirstWaiting; i < m_states.size(); ++i) {
        // A large item passed over here stays Waiting and holds m_nFirstWaiting at its index, so
        // later scans meet it first.
        if (m_states[i] != Waiting || (m_large[i] && m_bLargeTaken)) continue;
        m_states[i] = Taken;
        if (m_large[i]) m_bLargeTaken = true;
        while (m_nFirstWaiting < m_states.size() && m_states[m_nFirstWaiting] != Waiting) ++m_nFirstWaiting;
        return i;
    }
    return kNone;
}

bool CParallelFetch::Finish(size_t nItem, Outcome outcome, const Overlap& overlap)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_nBusy;
    // Whether another transfer ran at any time while this one did.
    const bool bBesideOthers = overlap.bOthersBusy || overlap.nTakes != m_nTakes || m_nBusy > 0;
    if (m_large[nItem] && !m_turnEnded[nItem]) m_bLargeTaken = false;
    // Cleared because a refused item may be taken again and needs a fresh turn.
    m_turnEnded[nItem] = 0;
    m_cvChanged.notify_all();
    if (outcome == Fetched) {
        m_states[nItem] = Done;
        ++m_nDone;
        return true;
    }
    if (outcome == Held) {
        m_states[nItem] = Aside;
        ++m_nHeld;
        return true;
    }
    // A refusal while other transfers ran may be the server's limit of
    // connections: the item waits again, for another lane, or for this one
    // once it is the last (and then fetches alone, so a refusal is final).
    if (outcome == Refused && bBesideOthers && !m_bStopping) {
        const bool bLastLane = m_nLanes == 1;
        m_states[nItem] = Waiting;
        m_nFirstWaiting = std::min(m_nFirstWaiting, nItem);
        if (bLastLane) return true;
        LogLine(L"download: the server refused one more connection; one lane less");
        if (--m_nLanes == 0) SetEvent(m_hLanesEnded.Get());
        return false;
    }
    m_states[nItem] = Done;
    m_bFailed = true;
    StopLocked();
    // The lane goes round once more, finds m_bStopping set and counts itself off there.
    return true;
}
