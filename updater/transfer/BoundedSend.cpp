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

// The send in progress on this pool thread (WinINet calls the status
// callback on the thread of a synchronous call).
thread_local PendingSend* t_pSending = nullptr;

void CALLBACK OnStatus(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD)
{
    if (t_pSending) t_pSending->nLastProgress.store(GetTickCount(), std::memory_order_relaxed);
}

DWORD WINAPI SendOnPool(LPVOID pParam)
{
    std::shared_ptr<PendingSend> pSend(*static_cast<std::shared_ptr<PendingSend>*>(pParam));
    delete static_cast<std::shared_ptr<PendingSend>*>(pParam);
    t_pSending = pSend.get();
    pSend->bResult = HttpSendRequestW(pSend->hRequest, pSend->bHeaders ? pSend->strHeaders.c_str() : nullptr,
                                      pSend->bHeaders ? static_cast<DWORD>(-1) : 0, nullptr, 0);
    pSend->dwError = pSend->bResult ? ERROR_SUCCESS : GetLastError();
    t_pSending = nullptr;
    SetEvent(pSend->hDone);
    return 0;
}

} // namespace

bool SendRequestWithin(HINTERNET hRequest, const wchar_t* pszHeaders, DWORD dwTimeout, bool& bClosed)
{
    bClosed = false;
    auto pSend = std::make_shared<PendingSend>();
    pSend->hRequest = hRequest;
    pSend->bHeaders = pszHeaders != nullptr;
    if (pszHeaders) pSend->strHeaders = pszHeaders;
    if (!pSend->hDone) return false;
    InternetSetStatusCallbackW(hRequest, &OnStatus);
    auto* pParam = new std::shared_ptr<PendingSend>(pSend);
    if (!QueueUserWorkItem(&SendOnPool, pParam, WT_EXECUTELONGFUNCTION)) {
        delete pParam;
        return HttpSendRequestW(hRequest, pszHeaders, pszHeaders ? static_cast<DWORD>(-1) : 0, nullptr, 0) != FALSE;
    }
    const DWORD kLookMs = 100;
    for (;;) {
        if (WaitForSingleObject(pSend->hDone, kLookMs) == WAIT_OBJECT_0) {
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
