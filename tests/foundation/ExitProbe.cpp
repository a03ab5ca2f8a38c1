// A program on the framework whose worker outlives InitInstance and keeps
// using a static object. It exits with 7, its ExitInstance's answer, unless
// the worker saw that object destroyed (3).
//   exit_probe.exe MILLISECONDS   the worker's work; none given: for ever
#include "AfxApp.h"
#include "AfxWorkerLink.h"
#include <cstdlib>

namespace {
struct Guarded {
    volatile bool bDestroyed = false;
    // Takes a while, as destroying a big cache would.
    ~Guarded()
    {
        bDestroyed = true;
        Sleep(200);
    }
};
Guarded g_guarded;
DWORD g_dwWorkMilliseconds = INFINITE;

UINT Worker(LPVOID)
{
    const DWORD dwStart = GetTickCount();
    while (g_dwWorkMilliseconds == INFINITE || GetTickCount() - dwStart < g_dwWorkMilliseconds) {
        if (g_guarded.bDestroyed) ExitProcess(3);
        Sleep(1);
    }
    return 0;
}

class CExitProbeApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        if (__argc > 1) g_dwWorkMilliseconds = static_cast<DWORD>(_wtoi(__wargv[1]));
        CWinThread* pThread = nullptr;
        StartWorkerThread(Worker, nullptr, pThread);
        return FALSE;
    }
    int ExitInstance() override { return 7; }
};

CExitProbeApp theApp;
}
