/*
 * Counts open connections per process and per user, and limits repeated log lines to a number per
 * interval. Each successful Admit needs one Leave with the same process and SID.
 */
#include "PipeAdmission.h"

bool CPipeAdmission::Admit(DWORD dwProcessId, const std::wstring& strUserSid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Indexing inserts a zero count for a new key; a refusal below erases it again, so refused
    // clients do not make the maps grow.
    int& nProcess = m_byProcess[dwProcessId];
    int& nUser = m_byUser[strUserSid];
    if (nProcess >= m_nPerProcess || nUser >= m_nPerUser) {
        if (nProcess == 0) m_byProcess.erase(dwProcessId);
        if (nUser == 0) m_byUser.erase(strUserSid);
        return false;
    }
    ++nProcess;
    ++nUser;
    return true;
}

void CPipeAdmission::Leave(DWORD dwProcessId, const std::wstring& strUserSid)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto process = m_byProcess.find(dwProcessId);
    if (process != m_byProcess.end() && --process->second <= 0) m_byProcess.erase(process);
    auto user = m_byUser.find(strUserSid);
    if (user != m_byUser.end() && --user->second <= 0) m_byUser.erase(user);
}

// With 10 lines allowed, 13 calls in one interval leave out three; the first call of the next
// interval sets nLeftOut to 3.
bool CLogThrottle::Due(DWORD dwNow, unsigned& nLeftOut)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Unsigned difference: right across the tick count's wrap.
    if (!m_bStarted || dwNow - m_dwWindow >= m_dwIntervalMs) {
        m_bStarted = true;
        m_dwWindow = dwNow;
        m_nInWindow = 0;
    }
    if (m_nInWindow >= m_nLines) {
        ++m_nLeftOut;
        return false;
    }
    ++m_nInWindow;
    nLeftOut = m_nLeftOut;
    m_nLeftOut = 0;
    return true;
}
