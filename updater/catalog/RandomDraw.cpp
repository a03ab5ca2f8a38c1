/*
 * Draws from the system generator; when that fails, logs the status and makes the number from the
 * performance counter and process id.
 */
#include "RandomDraw.h"
#include "AfxString.h"
#include "DiagnosticLog.h"
#include <windows.h>
#include <bcrypt.h>

unsigned DrawSpreadingNumber(const wchar_t* pszRun, const wchar_t* pszWhat)
{
    unsigned nRandom = 0;
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&nRandom), sizeof(nRandom),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (BCRYPT_SUCCESS(status)) return nRandom;
    CString strLine;
    strLine.Format(L"%s: BCryptGenRandom failed with status 0x%08lX; the clock draws the %s", pszRun,
                   static_cast<unsigned long>(status), pszWhat);
    LogLine(strLine);
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    // The cast keeps the counter's low 32 bits, which change fastest; the process id sets apart
    // processes that read the same count.
    return static_cast<unsigned>(counter.QuadPart) ^ GetCurrentProcessId();
}
