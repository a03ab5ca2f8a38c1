/*
 * Asks the Windows Restart Manager which processes use a file and joins their names into one text.
 * Each query has its own session, which CRestartSession ends on every way out. A failed call gives
 * an empty string, the same as a file that nobody holds.
 */
#include "FileHolders.h"
#include <restartmanager.h>
#include <vector>

namespace {
// Ends the Restart Manager session when it goes out of scope.
class CRestartSession {
public:
    CRestartSession()
    {
        wchar_t szKey[CCH_RM_SESSION_KEY + 1] = {};
        m_bOpen = RmStartSession(&m_dwSession, 0, szKey) == ERROR_SUCCESS;
    }
    ~CRestartSession()
    {
        if (m_bOpen) RmEndSession(m_dwSession);
    }
    CRestartSession(const CRestartSession&) = delete;
    CRestartSession& operator=(const CRestartSession&) = delete;
    bool IsOpen() const { return m_bOpen; }
    DWORD Id() const { return m_dwSession; }

private:
    DWORD m_dwSession = 0;
    bool m_bOpen = false;
};

std::vector<RM_PROCESS_INFO> ListHolders(const CRestartSession& session)
{
    std::vector<RM_PROCESS_INFO> holders;
    // The size needed is known only by asking. With two holders, the first call passes no buffer
    // and gets ERROR_MORE_DATA with nNeeded 2, and the second fills the list. The third try is for
    // a list that grew in between; after that the result is empty.
    for (int nTry = 0; nTry < 3; ++nTry) {
        UINT nNeeded = 0;
        UINT nCount = static_cast<UINT>(holders.size());
        DWORD dwReasons = 0;
        DWORD dwResult = RmGetList(session.Id(), &nNeeded, &nCount, holders.empty() ? nullptr : holders.data(), &dwReasons);
        if (dwResult == ERROR_SUCCESS) {
            holders.resize(nCount);
            return holders;
        }
        if (dwResult != ERROR_MORE_DATA) break;
        holders.resize(nNeeded);
    }
    return {};
}
}

CString DescribeFileHolders(const CString& strPath)
{
    CRestartSession session;
    if (!session.IsOpen()) return CString();
    LPCWSTR files[] = { strPath.GetString() };
    if (RmRegisterResources(session.Id(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return CString();
    CString strNames;
    for (const RM_PROCESS_INFO& holder : ListHolders(session)) {
        CString strName;
        strName.Format(L"%s (%lu)", holder.strAppName, holder.Process.dwProcessId);
        if (!strNames.IsEmpty()) strNames += L", ";
        strNames += strName;
    }
    return strNames;
}
