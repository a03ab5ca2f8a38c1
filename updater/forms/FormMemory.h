// The forms' memory bound for a whole run: every decode reserves what it
// may allocate (the files it holds whole and its decoders' limits) from one
// budget of kFormsRunMemory before it allocates, and waits while the other
// lanes' decodes hold it. No windows.
#pragma once
#include <cstdint>
#include <functional>

class CFormMemoryReservation {
public:
    CFormMemoryReservation() = default;
    ~CFormMemoryReservation() { Release(); }
    CFormMemoryReservation(const CFormMemoryReservation&) = delete;
    CFormMemoryReservation& operator=(const CFormMemoryReservation&) = delete;

    // Holds nBytes of the budget once they are free. False at once for more
    // than the whole budget, and once isStopped answers true (asked every
    // 50 ms while it waits).
    bool Reserve(uint64_t nBytes, const std::function<bool()>& isStopped);
    void Release();

private:
    uint64_t m_nBytes = 0;
};
