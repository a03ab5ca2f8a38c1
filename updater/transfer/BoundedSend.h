// Sending a request within a time-out without progress. WinINet bounds the
// connect and every read of a plain connection by its own time-outs, but a
// TLS handshake that never comes waits far longer, and closing the request
// handle does not end the blocked call. So a secure request is sent on a
// thread of the system's pool while the caller waits: each sign of progress
// (connected, request sent, response received ...) starts the time-out
// again; when it passes, the caller closes the request handle and goes on,
// and the pool thread ends whenever WinINet lets it.
#pragma once
#include <windows.h>
#include <wininet.h>

// True when HttpSendRequestW succeeded in time; GetLastError tells why not.
// dwContext is the request's context value, which it has again afterwards.
// bClosed tells the caller that the handle was closed here and must not be
// touched again.
bool SendRequestWithin(HINTERNET hRequest, const wchar_t* pszHeaders, DWORD dwTimeout, DWORD_PTR dwContext,
                       bool& bClosed);
