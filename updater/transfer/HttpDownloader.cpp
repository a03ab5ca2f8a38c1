#include "HttpDownloader.h"
#include "AfxApp.h"
#include "AfxFile.h"
#include "BufferedFileWriter.h"
#include "FolderTree.h"
#include <atomic>
#include <vector>

namespace {

const DWORD_PTR kContext = 1;
const DWORD kConnectRetries = 3;
const UINT kBlockSize = 1024;

// The agent name WinINet sends: the application's name.
CString AgentName()
{
    if (CWinApp* pApp = AfxGetApp()) {
        if (!pApp->m_strAppName.IsEmpty()) return pApp->m_strAppName;
    }
    wchar_t szPath[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    CString strPath(szPath);
    CString strBase = strPath.Mid(strPath.ReverseFind(L'\\') + 1);
    int nDot = strBase.ReverseFind(L'.');
    return nDot > 0 ? strBase.Left(nDot) : strBase;
}

// The time-outs and retries of the session. Handles made from a session
// should inherit them, but not every WinINet passes the receive time-out on,
// so each handle of the request gets the same values.
template <class THandle>
void SetTimeouts(THandle& handle, DWORD dwTimeout)
{
    handle.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, dwTimeout);
    // WinINet documents the data-receive option as unused and applies the
    // receive option to every read; both get the same value.
    handle.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, dwTimeout);
    handle.SetOption(INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, dwTimeout);
    handle.SetOption(INTERNET_OPTION_CONNECT_RETRIES, kConnectRetries);
}

// Mirrors an auto-reset event into a flag: a thread-pool wait takes the
// signal (clearing the event, as a look at it would) and sets the flag. The
// block loop reads the flag, since asking the system about the event once
// per 1024-byte block would cost more than the transfer itself. Without the
// pool wait it looks at the event directly.
class CEventWatch {
public:
    explicit CEventWatch(HANDLE hEvent) : m_hEvent(hEvent)
    {
        if (!RegisterWaitForSingleObject(&m_hWait, hEvent, &CEventWatch::OnSignalled, this, INFINITE,
                                         WT_EXECUTEONLYONCE))
            m_hWait = nullptr;
    }
    ~CEventWatch()
    {
        if (m_hWait) UnregisterWaitEx(m_hWait, INVALID_HANDLE_VALUE);
    }
    CEventWatch(const CEventWatch&) = delete;
    CEventWatch& operator=(const CEventWatch&) = delete;

    bool IsSignalled() const
    {
        if (!m_hWait) return WaitForSingleObject(m_hEvent, 0) == WAIT_OBJECT_0;
        return m_bSignalled.load(std::memory_order_acquire);
    }

private:
    static void CALLBACK OnSignalled(void* pContext, BOOLEAN)
    {
        static_cast<CEventWatch*>(pContext)->m_bSignalled.store(true, std::memory_order_release);
    }

    HANDLE m_hEvent;
    HANDLE m_hWait = nullptr;
    std::atomic<bool> m_bSignalled{ false };
};

struct ParsedURL {
    bool bSecure = false;
    CString strServer;
    CString strObject;   // path and query
    INTERNET_PORT nPort = 0;
};

bool ParseURL(const CString& strURL, ParsedURL& url)
{
    const DWORD nLength = static_cast<DWORD>(strURL.GetLength()) + 1;
    std::vector<wchar_t> host(nLength), path(nLength), extra(nLength);
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = nLength;
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = nLength;
    parts.lpszExtraInfo = extra.data();
    parts.dwExtraInfoLength = nLength;
    if (strURL.IsEmpty() || !InternetCrackUrlW(strURL, 0, 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    if (parts.dwHostNameLength == 0) return false;
    url.bSecure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    url.strServer = CString(host.data(), static_cast<int>(parts.dwHostNameLength));
    url.strObject = CString(path.data(), static_cast<int>(parts.dwUrlPathLength)) +
                    CString(extra.data(), static_cast<int>(parts.dwExtraInfoLength));
    if (url.strObject.IsEmpty()) url.strObject = L"/";
    url.nPort = parts.nPort;
    return true;
}

} // namespace

CHttpDownloader::CHttpDownloader()
    : m_hStopEvent(CreateEventW(nullptr, FALSE, TRUE, nullptr))
{
}

CHttpDownloader::~CHttpDownloader()
{
    Close();
}

bool CHttpDownloader::Open(const CString& strURL)
{
    try {
        Close();
        m_strURL = strURL;
        return SendGetRequest();
    } catch (...) {
        return false;
    }
}

bool CHttpDownloader::SendGetRequest()
{
    m_pSession = std::make_unique<CInternetSession>(AgentName(), kContext);
    if (!m_pSession->IsOpen()) return false;
    SetTimeouts(*m_pSession, m_dwTimeout);

    ParsedURL url;
    if (!ParseURL(m_strURL, url)) return false;
    m_pConnection = m_pSession->GetHttpConnection(url.strServer, url.nPort);
    if (!m_pConnection) return false;
    SetTimeouts(*m_pConnection, m_dwTimeout);

    // Always from the server (and so never written to the local cache
    // either), over a persistent connection.
    DWORD dwFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
    if (url.bSecure) dwFlags |= INTERNET_FLAG_SECURE;
    m_pFile = m_pConnection->OpenRequest(L"GET", url.strObject, dwFlags, kContext);
    if (!m_pFile) return false;
    SetTimeouts(*m_pFile, m_dwTimeout);
    if (!m_pFile->SendRequest()) return false;
    DWORD dwStatus = m_pFile->QueryStatusCode();
    return dwStatus >= 200 && dwStatus <= 299;
}

bool CHttpDownloader::DownloadToFile(const CString& strPath, DownloadProgressProc pfnCallback, void* pContext)
{
    try {
        CreateFolderForFile(strPath);
        CFile file;
        if (!file.Open(strPath, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive)) return false;
        ResetEvent(m_hStopEvent.Get());
        bool bResult = ReceiveToFile(file, pfnCallback, pContext);
        file.Close();
        return bResult;
    } catch (...) {
        return false;
    }
}

bool CHttpDownloader::ReceiveToFile(CFile& file, DownloadProgressProc pfnCallback, void* pContext)
{
    if (!m_pFile) return false;
    ULONGLONG nTotal = 0;
    if (!m_pFile->QueryContentLength(nTotal)) return false;

    // Every block reported is in the file once this returns, whatever the
    // outcome: the gathered blocks are written before any return.
    CBufferedFileWriter writer(file);
    bool bResult = ReceiveBlocks(writer, nTotal, pfnCallback, pContext);
    writer.Flush();
    return bResult;
}

bool CHttpDownloader::ReceiveBlocks(CBufferedFileWriter& writer, ULONGLONG nTotal, DownloadProgressProc pfnCallback,
                                    void* pContext)
{
    CEventWatch stopRequest(m_hStopEvent.Get());
    BYTE buffer[kBlockSize];
    ULONGLONG nWritten = 0;
    for (;;) {
        UINT nRead = 0;
        if (!m_pFile->Read(buffer, kBlockSize, nRead)) return false;
        // A connection closed before the declared length is a failed
        // transfer, not a complete one.
        if (nRead == 0) return nWritten == nTotal;
        writer.Write(buffer, nRead);
        nWritten += nRead;
        if (pfnCallback)
            pfnCallback(static_cast<int>(nRead), static_cast<int>(nWritten), static_cast<DWORD>(nTotal), pContext);
        if (stopRequest.IsSignalled()) return false;
    }
}

void CHttpDownloader::Close()
{
    m_pFile.reset();
    m_pConnection.reset();
    m_pSession.reset();
}
