#include "CrashExit.h"
#include "DiagnosticLog.h"
#include <exception>

namespace {
CString g_strRun;
UINT g_nExitCode = 0;
volatile LONG g_dwEndingThread = 0;

[[noreturn]] void EndProcess()
{
    TerminateProcess(GetCurrentProcess(), g_nExitCode);
    // Not reached: the process ends before the call returns.
    for (;;) Sleep(INFINITE);
}

// One thread ends the run; another one that meets a crash meanwhile waits
// for the end, and a crash while the line is written ends the run at once.
[[noreturn]] void EndRun(const CString& strWhat)
{
    const LONG dwThread = static_cast<LONG>(GetCurrentThreadId());
    const LONG dwEnding = InterlockedCompareExchange(&g_dwEndingThread, dwThread, 0);
    if (dwEnding == dwThread) EndProcess();
    if (dwEnding != 0) for (;;) Sleep(INFINITE);
    CString strLine;
    strLine.Format(L"crash: %s: %s (thread %lu); the run ends with %u", g_strRun.GetString(), strWhat.GetString(),
                   GetCurrentThreadId(), g_nExitCode);
    LogFinalLine(strLine);
    EndProcess();
}

// "Updater.exe+0x1234", or the bare address outside any module.
CString AddressText(const void* pAddress)
{
    CString strText;
    HMODULE hModule = nullptr;
    wchar_t szPath[MAX_PATH] = {};
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(pAddress), &hModule) &&
        GetModuleFileNameW(hModule, szPath, MAX_PATH) > 0) {
        const wchar_t* pszName = wcsrchr(szPath, L'\\');
        strText.Format(L"0x%08lX (%s+0x%lX)", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(pAddress)),
                       pszName ? pszName + 1 : szPath,
                       static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(pAddress) - reinterpret_cast<UINT_PTR>(hModule)));
        return strText;
    }
    strText.Format(L"0x%08lX", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(pAddress)));
    return strText;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pInfo)
{
    const EXCEPTION_RECORD* pRecord = pInfo ? pInfo->ExceptionRecord : nullptr;
    if (!pRecord) EndRun(L"an exception without a record");
    CString strWhat;
    strWhat.Format(L"exception 0x%08lX at %s", static_cast<unsigned long>(pRecord->ExceptionCode),
                   AddressText(pRecord->ExceptionAddress).GetString());
    if (pRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && pRecord->NumberParameters >= 2) {
        const ULONG_PTR nKind = pRecord->ExceptionInformation[0];
        CString strAccess;
        strAccess.Format(L", %s 0x%08lX", nKind == 0 ? L"reading" : nKind == 1 ? L"writing" : L"executing",
                         static_cast<unsigned long>(pRecord->ExceptionInformation[1]));
        strWhat += strAccess;
    }
    EndRun(strWhat);
}

void OnTerminate()
{
    CString strWhat = L"std::terminate without an exception";
    if (std::exception_ptr pException = std::current_exception()) {
        try {
            std::rethrow_exception(pException);
        } catch (const std::exception& e) {
            strWhat = L"a C++ exception nobody caught: " + ExceptionTextForLog(e.what());
        } catch (...) {
            strWhat = L"a C++ exception nobody caught: " + ExceptionTextForLog(nullptr);
        }
    }
    EndRun(strWhat);
}
}

void EndRunOnCrash(const CString& strRun, UINT nExitCode)
{
    g_strRun = strRun;
    g_nExitCode = nExitCode;
    SetUnhandledExceptionFilter(OnUnhandledException);
    std::set_terminate(OnTerminate);
}
