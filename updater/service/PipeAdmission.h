// The bounds on the pipe's connections held at once: per client process and
// per user, so that clients that connect and say nothing deny only their own
// user the service, never another.
#pragma once
#include <windows.h>
#include <map>
#include <mutex>
#include <string>

class CPipeAdmission {
public:
    CPipeAdmission(int nPerProcess, int nPerUser) : m_nPerProcess(nPerProcess), m_nPerUser(nPerUser) {}

    // Takes a connection of this process and user; false (nothing taken)
    // when either already holds its bound. A user not known (empty) counts
    // as one user of its own.
    bool Admit(DWORD dwProcessId, const std::wstring& strUserSid);
    // Gives back what Admit took.
    void Leave(DWORD dwProcessId, const std::wstring& strUserSid);

private:
    const int m_nPerProcess;
    const int m_nPerUser;
    std::mutex m_mutex;
    std::map<DWORD, int> m_byProcess;
    std::map<std::wstring, int> m_byUser;
};

// At most nLines log lines per interval for a thing that may happen often;
// the next line logged tells how many were left out.
class CLogThrottle {
public:
    explicit CLogThrottle(unsigned nLines = 10, DWORD dwIntervalMs = 60000) : m_nLines(nLines), m_dwIntervalMs(dwIntervalMs) {}
    // True when a line may be logged at dwNow (a tick count); nLeftOut: how
    // many were not logged before it.
    bool Due(DWORD dwNow, unsigned& nLeftOut);

private:
    const unsigned m_nLines;
    const DWORD m_dwIntervalMs;
    std::mutex m_mutex;
    bool m_bStarted = false;
    DWORD m_dwWindow = 0;      // when the interval began
    unsigned m_nInWindow = 0;  // lines logged in it
    unsigned m_nLeftOut = 0;
};
