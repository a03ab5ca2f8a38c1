// Per-thread data of the statically linked thread library inside a DLL.
//
// That library keeps a record (with a duplicate of the thread's handle) for
// every thread that enters it, and frees it when the thread detaches. A
// thread that unloads the DLL never detaches from it: COM frees an in-process
// server on the thread whose apartment ends, and the shell's threads do just
// that. Each such thread's record, and so its kernel object, would outlive
// it. This TLS callback, which runs before the thread library's own (the
// callbacks run in section order), hands the unloading thread's record back
// as a thread detach would.
#include <windows.h>

// The thread library's TLS callback.
extern "C" PIMAGE_TLS_CALLBACK __xl_f;

namespace {

void NTAPI ReleaseUnloadingThreadData(PVOID hModule, DWORD dwReason, PVOID pvReserved)
{
    // At process exit (pvReserved set) nothing outlives the process anyway.
    if (dwReason != DLL_PROCESS_DETACH || pvReserved) return;
    if (__xl_f) __xl_f(hModule, DLL_THREAD_DETACH, nullptr);
}

} // namespace

extern "C" __attribute__((section(".CRT$XLE"), used))
const PIMAGE_TLS_CALLBACK g_pfnReleaseUnloadingThreadData = ReleaseUnloadingThreadData;
