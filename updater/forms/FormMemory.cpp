/*
 * Keeps one count of held bytes for the whole process under a mutex; Reserve waits until its share
 * fits, and Release wakes the waiters.
 */
#include "FormMemory.h"
#include "FormLimits.h"
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
struct Budget {
    std::mutex mutex;
    std::condition_variable released;
    uint64_t nHeld = 0;
};

Budget& TheBudget()
{
    static Budget budget;
    return budget;
}
}

bool CFormMemoryReservation::Reserve(uint64_t nBytes, const std::function<bool()>& isStopped)
{
    // What this object still holds goes back first, so it cannot wait for itself.
    Release();
    if (nBytes > kFormsRunMemory) return false;
    Budget& budget = TheBudget();
    std::unique_lock<std::mutex> lock(budget.mutex);
    // The subtraction cannot wrap after the test above. A request for 80 MiB of the 352 waits
    // while more than 272 are held.
    while (budget.nHeld > kFormsRunMemory - nBytes) {
        if (isStopped && isStopped()) return false;
        budget.released.wait_for(lock, std::chrono::milliseconds(50));
    }
    budget.nHeld += nBytes;
    m_nBytes = nBytes;
    return true;
}

void CFormMemoryReservation::Release()
{
    if (m_nBytes == 0) return;
    Budget& budget = TheBudget();
    {
        std::lock_guard<std::mutex> lock(budget.mutex);
        budget.nHeld -= m_nBytes;
        m_nBytes = 0;
    }
    budget.released.notify_all();
}
