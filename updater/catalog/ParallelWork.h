// Runs work(i) for every index on a few threads. Reading and hashing
// thousands of files is what the check and the installation cost, and the
// disk and the processor serve several readers at once.
#pragma once
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

template <class Work>
void ForEachIndexInParallel(size_t nCount, Work work, unsigned nMaxThreads = 4)
{
    std::atomic<size_t> nNext{ 0 };
    auto worker = [&] {
        for (size_t i = nNext++; i < nCount; i = nNext++) work(i);
    };
    unsigned nThreads = std::thread::hardware_concurrency();
    if (nThreads > nMaxThreads) nThreads = nMaxThreads;
    if (nThreads > nCount) nThreads = static_cast<unsigned>(nCount);
    std::vector<std::thread> helpers;
    try {
        for (unsigned n = 1; n < nThreads; ++n) helpers.emplace_back(worker);
    } catch (...) {
        // Fewer threads only take longer.
    }
    worker();
    for (std::thread& helper : helpers) helper.join();
}
