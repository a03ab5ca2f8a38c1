// Thin owning wrappers of WinINet handles: the session, the connection to one
// server, and one request with its response. Each closes its handle when it
// goes. None of them throws; failures come back as results.
#pragma once
#include <windows.h>
#include <wininet.h>
#include "AfxString.h"
#include <atomic>
#include <memory>

// One WinINet handle, closed by its owner.
class CInternetHandle {
public:
    CInternetHandle() = default;
    explicit CInternetHandle(HINTERNET h) : m_h(h) {}
    ~CInternetHandle() { Close(); }
    CInternetHandle(const CInternetHandle&) = delete;
    CInternetHandle& operator=(const CInternetHandle&) = delete;

    void Close();
    // Forgets the handle without closing it (someone else closed it).
    void Release() { m_h = nullptr; }
    // Sets a 4-byte option of the handle.
    bool SetOption(DWORD dwOption, DWORD dwValue);
    HINTERNET Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }

private:
    HINTERNET m_h = nullptr;
};

// An open request and its response. The body is taken from WinINet in
// chunks of up to 1 MiB and handed out from that buffer in the sizes the
// caller asks for: a call into WinINet costs far more than copying a small
// block. Sending a secure request is bounded by the time-out too (see
// BoundedSend.h).
class CHttpFile {
public:
    CHttpFile(HINTERNET hRequest, DWORD dwTimeout, bool bSecure, DWORD_PTR dwContext);
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    bool SetOption(DWORD dwOption, DWORD dwValue) { return m_hRequest.SetOption(dwOption, dwValue); }
    // Sends the request with extra header lines (each ending in CR LF), or
    // none when null.
    bool SendRequest(const wchar_t* pszHeaders = nullptr);
    // The numeric status of the final response; 0 when there is none.
    DWORD QueryStatusCode();
    // The body length the server declared; false when it declared none.
    bool QueryContentLength(ULONGLONG& nLength);
    // A response header's value (HTTP_QUERY_LOCATION ...); false when absent.
    bool QueryHeader(DWORD dwInfoLevel, CString& strValue);
    // The request's SECURITY_FLAG_* bits (for TLS: what the certificate's
    // checks found); false when they cannot be read.
    bool QuerySecurityFlags(DWORD& dwFlags) const;
    // Reads up to nCount bytes of the body into pBuffer, less only at the end
    // of the body; nRead is 0 at its end. False on a network error or when
    // no data came within the receive time-out. With pStop, a stop set while
    // the bytes of a block come in slowly ends the read between two
    // arrivals (false, ERROR_CANCELLED) instead of after the whole block.
    bool Read(void* pBuffer, UINT nCount, UINT& nRead, const std::atomic<bool>* pStop = nullptr);
    // The same, but returns once some bytes have arrived (at most nCount),
    // read from WinINet straight into pBuffer: for a caller that gathers
    // large amounts, a copy less.
    bool ReadSome(void* pBuffer, UINT nCount, UINT& nRead, const std::atomic<bool>* pStop = nullptr);
    // Reads the rest of a short body (a refusal's text) and throws it away;
    // false when it is long or cannot be read.
    bool DiscardBody();
    HINTERNET GetHandle() const { return m_hRequest.Get(); }
    // True once Read has reached the end of the body.
    bool IsBodyRead() const { return m_bEnd; }

private:
    bool Refill();
    // Up to nCount bytes from WinINet into pBuffer, as fast as they flow;
    // nRead is 0 at the end of the body.
    bool ReadFromNetwork(BYTE* pBuffer, DWORD nCount, DWORD& nRead);
    bool ReadWhatHasArrived(BYTE* pBuffer, DWORD nCount, DWORD& nRead);
    void MeasureRate(DWORD nRead);

    static constexpr DWORD kChunkSize = 1024 * 1024;
    static constexpr ULONGLONG kFastWindowBytes = 256 * 1024;

    CInternetHandle m_hRequest;
    DWORD m_dwTimeout;
    bool m_bSecure;
    DWORD_PTR m_dwContext;
    std::unique_ptr<BYTE[]> m_pChunk;
    DWORD m_nChunkUsed = 0;
    DWORD m_nChunkPos = 0;
    bool m_bEnd = false;
    // Size of the next read while data flows fast (0: read only what has
    // arrived), from the rate measured over the last window.
    DWORD m_nReadAhead = 0;
    LONGLONG m_nWindowStart = 0;
    ULONGLONG m_nWindowBytes = 0;
};

// The connection to one server.
class CHttpConnection {
public:
    explicit CHttpConnection(HINTERNET hConnect) : m_hConnect(hConnect) {}

    bool SetOption(DWORD dwOption, DWORD dwValue) { return m_hConnect.SetOption(dwOption, dwValue); }

    // Opens a request for the object path (path and query), its blocking
    // calls bounded by dwTimeout; null on failure.
    std::unique_ptr<CHttpFile> OpenRequest(const wchar_t* pszVerb, const wchar_t* pszObject, DWORD dwFlags,
                                           DWORD_PTR dwContext, DWORD dwTimeout);

private:
    CInternetHandle m_hConnect;
};

// An internet session with the system's proxy settings.
class CInternetSession {
public:
    CInternetSession(const wchar_t* pszAgent, DWORD_PTR dwContext);

    bool IsOpen() const { return static_cast<bool>(m_hSession); }
    bool SetOption(DWORD dwOption, DWORD dwValue) { return m_hSession.SetOption(dwOption, dwValue); }
    // Connects to an HTTP server; null on failure.
    std::unique_ptr<CHttpConnection> GetHttpConnection(const wchar_t* pszServer, INTERNET_PORT nPort);

private:
    CInternetHandle m_hSession;
    DWORD_PTR m_dwContext;
};
