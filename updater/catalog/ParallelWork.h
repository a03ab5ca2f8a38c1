// Runs work(i) for every index on a few threads. Reading and hashing
// thousands of files is what the check and the installation cost, and the
// disk and the processor serve several readers at once.
#pragma once
#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

// "parallel work: item I of N ended with an exception: WHAT"; pszWhat may
// be null (not a std::exception).
void LogParallelItemException(size_t nItem, size_t nCount, const char* pszWhat);
void LogParallelStartFailure(const char* pszWhat);

// An item whose work throws is logged and handed to failed(i), on the
// thread that ran it, and the other items go on: an exception on a helper
// thread would otherwise end the process.
template <class Work, class Failed>
void ForEachIndexInParallel(size_t nCount, Work work, Failed failed, unsigned nMaxThreads = 4)
{
    std::atomic<size_t> nNext{ 0 };
    auto runItem = [&](size_t i) {
        try {
            work(i);
            return;
        } catch (const std::exception& e) {
            LogParallelItemException(i, nCount, e.what());
        } catch (...) {
            LogParallelItemException(i, nCount, nullptr);
        }
        failed(i);
    };
    auto worker = [&] {
        for (size_t i = nNext++; i < nCount; i = nNext++) runItem(i);
    };
    unsigned nThreads = std::thread::hardware_concurrency();
    if (nThreads > nMaxThreads) nThreads = nMaxThreads;
    if (nThreads > nCount) nThreads = static_cast<unsigned>(nCount);
    std::vector<std::thread> helpers;
    try {
        for (unsigned n = 1; n < nThreads; ++n) helpers.emplace_back(worker);
    } catch (const std::exception& e) {
        // Fewer threads only take longer.
        LogParallelStartFailure(e.what());
    }
    worker();
    for (std::thread& helper : helpers) helper.join();
}
