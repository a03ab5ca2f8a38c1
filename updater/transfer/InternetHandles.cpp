/*
 * Creates WinINet sessions, connections and requests in that order, and delivers a response body
 * from the request. Body bytes reach the caller either through a chunk buffer or, when that buffer
 * is empty, straight from the network. Both ways end in ReadFromNetwork, which also measures the
 * transfer rate and uses it to size later reads. The buffer positions, the end mark and the rate
 * window are plain members without a lock, so one thread at a time may read a request; only the
 * stop flag is atomic.
 */
#include "InternetHandles.h"
#include "BoundedSend.h"
#include <cstring>
#include <cwchar>

void CInternetHandle::Close()
{
    if (m_h) InternetCloseHandle(m_h);
    // Clearing the handle makes a second Close, such as the destructor's after an explicit one, do
    // nothing.
    m_h = nullptr;
}

bool CInternetHandle::SetOption(DWORD dwOption, DWORD dwValue)
{
    return InternetSetOptionW(m_h, dwOption, &dwValue, sizeof dwValue) != FALSE;
}

CHttpFile::CHttpFile(HINTERNET hRequest, DWORD dwTimeout, bool bSecure, DWORD_PTR dwContext)
    : m_hRequest(hRequest), m_dwTimeout(dwTimeout), m_bSecure(bSecure), m_dwContext(dwContext)
{
}

bool CHttpFile::SendRequest(const wchar_t* pszHeaders)
{
    if (m_bSecure) {
        bool bClosed = false;
        bool bSent = SendRequestWithin(m_hRequest.Get(), pszHeaders, m_dwTimeout, m_dwContext, bClosed);
        // The bounded send may already have closed the handle; letting go of it here keeps the
        // destructor from closing it twice.
        if (bClosed) m_hRequest.Release();
        return bSent;
    }
    // A length of -1 lets WinINet measure the null-terminated header text itself.
    return HttpSendRequestW(m_hRequest.Get(), pszHeaders, pszHeaders ? static_cast<DWORD>(-1) : 0, nullptr, 0) !=
           FALSE;
}

bool CHttpFile::QueryHeader(DWORD dwInfoLevel, CString& strValue)
{
    DWORD dwSize = 0;
    // The first call passes no buffer and is expected to fail, leaving the needed size in bytes in
    // dwSize. An absent header fails with another error and ends the query here.
    HttpQueryInfoW(m_hRequest.Get(), dwInfoLevel, nullptr, &dwSize, nullptr);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || dwSize == 0) return false;
    // dwSize counts bytes, so 20 bytes give 10 characters plus one; the zeroed extra element
    // guarantees a terminator.
    std::unique_ptr<wchar_t[]> value(new wchar_t[dwSize / sizeof(wchar_t) + 1]());
    if (!HttpQueryInfoW(m_hRequest.Get(), dwInfoLevel, value.get(), &dwSize, nullptr)) return false;
    strValue = value.get();
    return true;
}

bool CHttpFile::QuerySecurityFlags(DWORD& dwFlags) const
{
    DWORD dwSize = sizeof dwFlags;
    return InternetQueryOptionW(m_hRequest.Get(), INTERNET_OPTION_SECURITY_FLAGS, &dwFlags, &dwSize) != FALSE;
}

DWORD CHttpFile::QueryStatusCode()
{
    DWORD dwStatus = 0;
    DWORD dwSize = sizeof dwStatus;
    if (!HttpQueryInfoW(m_hRequest.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &dwStatus, &dwSize,
                        nullptr))
        return 0;
    return dwStatus;
}

bool CHttpFile::QueryContentLength(ULONGLONG& nLength)
{
    wchar_t szValue[32] = {};
    DWORD dwSize = sizeof szValue;
    if (!HttpQueryInfoW(m_hRequest.Get(), HTTP_QUERY_CONTENT_LENGTH, szValue, &dwSize, nullptr)) return false;
    // wcstoull would skip leading blanks and accept a sign, turning "-1" into a huge length, so
    // the first character must be a digit. The end check below likewise refuses "12x".
    if (szValue[0] < L'0' || szValue[0] > L'9') return false;
    wchar_t* pEnd = nullptr;
    nLength = std::wcstoull(szValue, &pEnd, 10);
    return *pEnd == L'\0';
}

bool CHttpFile::Read(void* pBuffer, UINT nCount, UINT& nRead, const std::atomic<bool>* pStop)
{
    BYTE* pOut = static_cast<BYTE*>(pBuffer);
    nRead = 0;
    while (nRead < nCount) {
        if (m_nChunkPos == m_nChunkUsed) {
            // The end is tested before the stop flag, so a body already read to its end is not
            // reported as cancelled. Bytes still in the chunk are also handed out without looking
            // at the flag.
            if (m_bEnd) break;
            if (pStop && pStop->load(std::memory_order_acquire)) {
                SetLastError(ERROR_CANCELLED);
                return false;
            }
            if (!Refill()) return false;
            // Refill may succeed with no bytes at the end of the body; going round again lets the
            // m_bEnd test see that.
            continue;
        }
        DWORD nTake = m_nChunkUsed - m_nChunkPos;
        // With 1000 bytes left in the chunk and 4096 wanted, this pass copies 1000 and, after a
        // refill, the next takes up to 3096.
        if (nTake > nCount - nRead) nTake = nCount - nRead;
        std::memcpy(pOut + nRead, m_pChunk.get() + m_nChunkPos, nTake);
        m_nChunkPos += nTake;
        nRead += nTake;
    }
    return true;
}

bool CHttpFile::DiscardBody()
{
    const DWORD kMaxDiscarded = 64 * 1024;
    BYTE buffer[4096];
    // The limit is tested between reads, so a body of exactly 64 KiB still gets the read that
    // finds its end and returns true. These reads bypass the chunk and leave m_bEnd unset.
    for (DWORD nTotal = 0; nTotal <= kMaxDiscarded;) {
        DWORD nRead = 0;
        if (!InternetReadFile(m_hRequest.Get(), buffer, sizeof buffer, &nRead)) return false;
        if (nRead == 0) return true;
        nTotal += nRead;
    }
    return false;
}

bool CHttpFile::ReadSome(void* pBuffer, UINT nCount, UINT& nRead, const std::atomic<bool>* pStop)
{
    nRead = 0;
    if (nCount == 0) return true;
    if (m_nChunkPos < m_nChunkUsed) {
        // What an earlier Read left in the chunk goes first.
        DWORD nTake = m_nChunkUsed - m_nChunkPos;
        if (nTake > nCount) nTake = nCount;
        std::memcpy(pBuffer, m_pChunk.get() + m_nChunkPos, nTake);
        m_nChunkPos += nTake;
        nRead = nTake;
        return true;
    }
    // For a non-zero nCount, success with nRead 0 therefore means the end of the body.
    if (m_bEnd) return true;
    if (pStop && pStop->load(std::memory_order_acquire)) {
        SetLastError(ERROR_CANCELLED);
        return false;
    }
    DWORD nArrived = 0;
    if (!ReadFromNetwork(static_cast<BYTE*>(pBuffer), nCount, nArrived)) return false;
    nRead = nArrived;
    return true;
}

bool CHttpFile::Refill()
{
    // Allocated on first use, so a body taken only through ReadSome never needs the 1 MiB buffer.
    if (!m_pChunk) m_pChunk.reset(new BYTE[kChunkSize]);
    // Emptied before the read, so that a failure cannot leave old bytes to be handed out again.
    m_nChunkPos = m_nChunkUsed = 0;
    DWORD nRead = 0;
    if (!ReadFromNetwork(m_pChunk.get(), kChunkSize, nRead)) return false;
    m_nChunkUsed = nRead;
    return true;
}

bool CHttpFile::ReadFromNetwork(BYTE* pBuffer, DWORD nCount, DWORD& nRead)
{
    nRead = 0;
    if (m_nReadAhead > 0) {
        // Data flows fast: ask for as much as the recent rate brings in
        // about 50 ms, which may wait for it. A reader that asks only for
        // what has arrived gets a few KiB per call from some WinINet builds.
        INTERNET_BUFFERSA buffers = {};
        buffers.dwStructSize = sizeof buffers;
        buffers.lpvBuffer = pBuffer;
        buffers.dwBufferLength = m_nReadAhead < nCount ? m_nReadAhead : nCount;
        if (!InternetReadFileExA(m_hRequest.Get(), &buffers, IRF_NO_WAIT, 0)) return false;
        nRead = buffers.dwBufferLength;
    }
    // An empty read-ahead is not taken as the end: the waiting read decides, and only its zero
    // sets m_bEnd.
    if (nRead == 0 && !ReadWhatHasArrived(pBuffer, nCount, nRead)) return false;
    if (nRead == 0) m_bEnd = true;
    MeasureRate(nRead);
    return true;
}

bool CHttpFile::ReadWhatHasArrived(BYTE* pBuffer, DWORD nCount, DWORD& nRead)
{
    // Waits, up to the receive time-out, until data has arrived, then takes
    // only what is there: a read of more would wait for the rest, so a slow
    // transfer would report no progress and a stalled one would lose the
    // bytes received before the stall.
    nRead = 0;
    DWORD dwAvailable = 0;
    if (!InternetQueryDataAvailable(m_hRequest.Get(), &dwAvailable, 0, 0)) return false;
    if (dwAvailable == 0) return true;
    return InternetReadFile(m_hRequest.Get(), pBuffer, dwAvailable < nCount ? dwAvailable : nCount, &nRead) != FALSE;
}

void CHttpFile::MeasureRate(DWORD nRead)
{
    LARGE_INTEGER nNow, nFrequency;
    QueryPerformanceCounter(&nNow);
    QueryPerformanceFrequency(&nFrequency);
    // The first call opens the window, so its elapsed time is zero and it returns below; its bytes
    // still count.
    if (m_nWindowStart == 0) m_nWindowStart = nNow.QuadPart;
    m_nWindowBytes += nRead;
    const double dSeconds = static_cast<double>(nNow.QuadPart - m_nWindowStart) / static_cast<double>(nFrequency.QuadPart);
    // A window of 100 ms, or of 10 ms once a quarter MiB came in it: until
    // the first window closes every read takes only what has arrived (some
    // KiB a call), which on a fast line held up the first 100 ms of each
    // large file.
    if (dSeconds < 0.1 && (dSeconds < 0.01 || m_nWindowBytes < kFastWindowBytes)) return;
    // Division is reached only after at least 10 ms. For example, 256 KiB in 10 ms gives 1310720
    // bytes per 50 ms, capped to the 1 MiB chunk; 30000 bytes in 100 ms give 15000, under 16384,
    // so read-ahead is turned off.
    const double dAhead = static_cast<double>(m_nWindowBytes) / dSeconds * 0.05;
    m_nReadAhead = dAhead >= kChunkSize ? kChunkSize : dAhead < 16384 ? 0 : static_cast<DWORD>(dAhead);
    m_nWindowStart = nNow.QuadPart;
    m_nWindowBytes = 0;
}

std::unique_ptr<CHttpFile> CHttpConnection::OpenRequest(const wchar_t* pszVerb, const wchar_t* pszObject,
                                                        DWORD dwFlags, DWORD_PTR dwContext, DWORD dwTimeout)
{
    HINTERNET hRequest = HttpOpenRequestW(m_hConnect.Get(), pszVerb, pszObject, nullptr, nullptr, nullptr, dwFlags,
                                          dwContext);
    if (!hRequest) return nullptr;
    // The new object owns the request handle. Whether the request is secure is taken from the
    // flags here, and that selects the way SendRequest sends.
    return std::make_unique<CHttpFile>(hRequest, dwTimeout, (dwFlags & INTERNET_FLAG_SECURE) != 0, dwContext);
}

CInternetSession::CInternetSession(const wchar_t* pszAgent, DWORD_PTR dwContext)
    : m_hSession(InternetOpenW(pszAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)),
      m_dwContext(dwContext)
{
}

std::unique_ptr<CHttpConnection> CInternetSession::GetHttpConnection(const wchar_t* pszServer, INTERNET_PORT nPort)
{
    HINTERNET hConnect = InternetConnectW(m_hSession.Get(), pszServer, nPort, nullptr, nullptr,
                                          INTERNET_SERVICE_HTTP, 0, m_dwContext);
    if (!hConnect) return nullptr;
    return std::make_unique<CHttpConnection>(hConnect);
}
