#include "DiskReserve.h"
#include "DiagnosticLog.h"
#include <windows.h>
#include <algorithm>

unsigned long long CDiskReserve::ReserveOf(unsigned long long nVolumeBytes)
{
    return std::min(kMostReserved, nVolumeBytes / 20);
}

bool CDiskReserve::Claim(unsigned long long nBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (nBytes > m_nRoom) {
        unsigned long long nFree = 0, nReserve = 0;
        if (!LookLocked(nFree, nReserve)) return false;
        // A claim larger than one look's room (a decode claims its whole
        // size at once) fits when the volume has it beside the reserve.
        const unsigned long long nKept = nReserve + m_nUnsettled;
        if (nBytes > m_nRoom && nFree > nKept && nBytes <= nFree - nKept) m_nRoom = nBytes;
        if (nBytes > m_nRoom) {
            CString strLine;
            strLine.Format(L"download: %I64u bytes more would leave less than the reserve of %I64u bytes free on the "
                           L"volume of %s (%I64u free); the transfer stops as on a full disk (error %lu)",
                           nBytes, nReserve, m_strFolder.GetString(), nFree, static_cast<unsigned long>(ERROR_DISK_FULL));
            LogLine(strLine);
            return false;
        }
    }
    m_nRoom -= nBytes;
    m_nUnsettled += nBytes;
    return true;
}

void CDiskReserve::Settle(unsigned long long nBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nUnsettled -= std::min(nBytes, m_nUnsettled);
}

bool CDiskReserve::LookLocked(unsigned long long& nFree, unsigned long long& nReserve)
{
    m_nRoom = 0;
    ULARGE_INTEGER free = {}, total = {};
    if (!GetDiskFreeSpaceExW(m_strFolder, &free, &total, nullptr)) {
        LogFailure(L"download: the free space of " + m_strFolder, L"GetDiskFreeSpaceExW", GetLastError());
        return false;
    }
    nFree = free.QuadPart;
    nReserve = ReserveOf(total.QuadPart);
    // What was claimed but may not have reached the volume yet is not in
    // the figure: counted as taken.
    const unsigned long long nKept = nReserve + m_nUnsettled;
    if (nFree > nKept) m_nRoom = std::min(nFree - nKept, kLookEvery);
    return true;
}
