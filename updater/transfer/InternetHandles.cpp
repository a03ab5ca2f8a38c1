#include "InternetHandles.h"
#include <cstring>
#include <cwchar>

void CInternetHandle::Close()
{
    if (m_h) InternetCloseHandle(m_h);
    m_h = nullptr;
}

bool CInternetHandle::SetOption(DWORD dwOption, DWORD dwValue)
{
    return InternetSetOptionW(m_h, dwOption, &dwValue, sizeof dwValue) != FALSE;
}

bool CHttpFile::SendRequest()
{
    return HttpSendRequestW(m_hRequest.Get(), nullptr, 0, nullptr, 0) != FALSE;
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
    if (szValue[0] < L'0' || szValue[0] > L'9') return false;
    wchar_t* pEnd = nullptr;
    nLength = std::wcstoull(szValue, &pEnd, 10);
    return *pEnd == L'\0';
}

bool CHttpFile::Read(void* pBuffer, UINT nCount, UINT& nRead)
{
    BYTE* pOut = static_cast<BYTE*>(pBuffer);
    nRead = 0;
    while (nRead < nCount) {
        if (m_nChunkPos == m_nChunkUsed) {
            if (m_bEnd) break;
            if (!Refill()) return false;
            continue;
        }
        DWORD nTake = m_nChunkUsed - m_nChunkPos;
        if (nTake > nCount - nRead) nTake = nCount - nRead;
        std::memcpy(pOut + nRead, m_pChunk.get() + m_nChunkPos, nTake);
        m_nChunkPos += nTake;
        nRead += nTake;
    }
    return true;
}

bool CHttpFile::Refill()
{
    if (!m_pChunk) m_pChunk.reset(new BYTE[kChunkSize]);
    m_nChunkPos = m_nChunkUsed = 0;
    // Waits, up to the receive time-out, until data has arrived, then takes
    // only what is there: a read of more would wait for the rest, so a slow
    // transfer would report no progress and a stalled one would lose the
    // bytes received before the stall.
    DWORD dwAvailable = 0;
    if (!InternetQueryDataAvailable(m_hRequest.Get(), &dwAvailable, 0, 0)) return false;
    if (dwAvailable == 0) {
        m_bEnd = true;
        return true;
    }
    DWORD dwRead = 0;
    if (!InternetReadFile(m_hRequest.Get(), m_pChunk.get(), dwAvailable < kChunkSize ? dwAvailable : kChunkSize, &dwRead))
        return false;
    m_nChunkUsed = dwRead;
    if (dwRead == 0) m_bEnd = true;
    return true;
}

std::unique_ptr<CHttpFile> CHttpConnection::OpenRequest(const wchar_t* pszVerb, const wchar_t* pszObject,
                                                        DWORD dwFlags, DWORD_PTR dwContext)
{
    HINTERNET hRequest = HttpOpenRequestW(m_hConnect.Get(), pszVerb, pszObject, nullptr, nullptr, nullptr, dwFlags,
                                          dwContext);
    if (!hRequest) return nullptr;
    return std::make_unique<CHttpFile>(hRequest);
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
