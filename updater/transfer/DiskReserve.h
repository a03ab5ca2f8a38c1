// CDiskReserve: the free space a download leaves on the staging volume. A
// list's sizes may be wrong (an unsigned list), and even exact ones may not
// fit, so no transfer may take the volume below a reserve: 1 GiB, or 5 % of
// the volume where that is less. Every write of a run claims its bytes here
// first; the free space is read again whenever the room granted by the last
// look is used up, at the latest every kLookEvery bytes, so other writers
// of the volume count too. Shared by the lanes of a run.
#pragma once
#include "AfxString.h"
#include <mutex>

class CDiskReserve {
public:
    static const unsigned long long kMostReserved = 1ULL << 30;
    static const unsigned long long kLookEvery = 16ULL << 20;

    // strFolder: a folder of the volume, which must exist.
    explicit CDiskReserve(const CString& strFolder) : m_strFolder(strFolder) {}
    CDiskReserve(const CDiskReserve&) = delete;
    CDiskReserve& operator=(const CDiskReserve&) = delete;

    // The reserve of a volume of this size.
    static unsigned long long ReserveOf(unsigned long long nVolumeBytes);

    // Before nBytes go to a file of the volume: true when they leave the
    // reserve free; false (said in the log) when they would take it, or the
    // free space cannot be read. Each claim that succeeded is settled once
    // its write has returned, whatever its outcome.
    bool Claim(unsigned long long nBytes);
    void Settle(unsigned long long nBytes);

private:
    // Reads the free space into the room; false when it cannot be read.
    bool LookLocked(unsigned long long& nFree, unsigned long long& nReserve);

    std::mutex m_mutex;
    CString m_strFolder;
    unsigned long long m_nRoom = 0;        // may be claimed before the next look
    unsigned long long m_nUnsettled = 0;   // claimed, and perhaps not yet in the free space read
};

// Settles a claim once its write has returned, however it returned.
class CClaimedWrite {
public:
    CClaimedWrite(CDiskReserve* pReserve, unsigned long long nCount) : m_pReserve(pReserve), m_nCount(nCount) {}
    ~CClaimedWrite()
    {
        if (m_pReserve) m_pReserve->Settle(m_nCount);
    }
    CClaimedWrite(const CClaimedWrite&) = delete;
    CClaimedWrite& operator=(const CClaimedWrite&) = delete;

private:
    CDiskReserve* m_pReserve;
    unsigned long long m_nCount;
};
