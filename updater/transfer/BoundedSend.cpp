#include "BoundedSend.h"
#include "AfxHandle.h"
#include <atomic>
#include <memory>
#include <string>

namespace {

// Shared by the waiting caller and the pool thread; the last one to let go
// deletes it.
struct PendingSend {
    HINTERNET hRequest = nullptr;
    bool bHeaders = false;
    std::wstring strHeaders;
    CHandle hDone{ CreateEventW(nullptr, TRUE, FALSE, nullptr) };
    std::atomic<DWORD> nLastProgress{ GetTickCount() };
    BOOL bResult = FALSE;
    DWORD dwError = ERROR_SUCCESS;   // the send's own error, from the pool thread
};

// WinINet calls the status callback on the thread of a synchronous call, or
// of the one closing the handle, with the request's context value: the send
// it belongs to, which both threads hold while either can be in such a call.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR dwContext, DWORD, LPVOID, DWORD)
{
    if (dwContext) reinterpret_cast<PendingSend*>(dwContext)->nLastProgress.store(GetTickCount(), std::memory_order_relaxed);
}

// From now on the request's callbacks tell this send of progress.
bool WatchProgress(HINTERNET hRequest, PendingSend* pSend)
{
    DWORD_PTR dwContext = reinterpret_cast<DWORD_PTR>(pSend);
    if (!InternetSetOptionW(hRequest, INTERNET_OPTION_CONTEXT_VALUE, &dwContext, sizeof dwContext)) return false;
    InternetSetStatusCallbackW(hRequest, &OnStatus);
    return true;
}

// The request outlives the send: its later calls tell nothing to it.
void StopWatchingProgress(HINTERNET hRequest, DWORD_PTR dwContext)
{
    InternetSetStatusCallbackW(hRequest, nullptr);
    InternetSetOptionW(hRequest, INTERNET_OPTION_CONTEXT_VALUE, &dwContext, sizeof dwContext);
}

DWORD WINAPI SendOnPool(LPVOID pParam)
{
    std::shared_ptr<PendingSend> pSend(*static_cast<std::shared_ptr<PendingSend>*>(pParam));
    delete static_cast<std::shared_ptr<PendingSend>*>(pParam);
    pSend->bResult = HttpSendRequestW(pSend->hRequest, pSend->bHeaders ? pSend->strHeaders.c_str() : nullptr,
                                      pSend->bHeaders ? static_cast<DWORD>(-1) : 0, nullptr, 0);
    pSend->dwError = pSend->bResult ? ERROR_SUCCESS : GetLastError();
    SetEvent(pSend->hDone);
    return 0;
}

} // namespace

bool SendRequestWithin(HINTERNET hRequest, const wchar_t* pszHeaders, DWORD dwTimeout, DWORD_PTR dwContext,
                       bool& bClosed)
{
    bClosed = false;
    auto pSend = std::make_shared<PendingSend>();
    pSend->hRequest = hRequest;
    pSend->bHeaders = pszHeaders != nullptr;
    if (pszHeaders) pSend->strHeaders = pszHeaders;
    if (!pSend->hDone) return false;
    const bool bWatched = WatchProgress(hRequest, pSend.get());
    auto* pParam = new std::shared_ptr<PendingSend>(pSend);
    if (!QueueUserWorkItem(&SendOnPool, pParam, WT_EXECUTELONGFUNCTION)) {
        delete pParam;
        if (bWatched) StopWatchingProgress(hRequest, dwContext);
        return HttpSendRequestW(hRequest, pszHeaders, pszHeaders ? static_cast<DWORD>(-1) : 0, nullptr, 0) != FALSE;
    }
    const DWORD kLookMs = 100;
    for (;;) {
        if (WaitForSingleObject(pSend->hDone, kLookMs) == WAIT_OBJECT_0) {
            if (bWatched) StopWatchingProgress(hRequest, dwContext);
            // The error belongs to the pool thread; the caller reads its own.
            SetLastError(pSend->dwError);
            return pSend->bResult != FALSE;
        }
        DWORD nQuiet = GetTickCount() - pSend->nLastProgress.load(std::memory_order_relaxed);
        if (nQuiet > dwTimeout) break;
    }
    InternetCloseHandle(hRequest);
    bClosed = true;
    SetLastError(ERROR_INTERNET_TIMEOUT);
    return false;
}
