// Library entry of a library built on CWinApp: InitInstance runs when the
// library is attached to a process, ExitInstance when it is detached. Both
// run inside the loader's notification, so they must not start threads or
// load other libraries' services (GDI+, COM) themselves. Thread notifications
// stay on: a detaching thread drops its module state, and the statically
// linked runtime frees its per-thread data (and the thread handle it keeps).
#include "AfxApp.h"
#include "AfxModuleState.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    CWinApp* pApp = AfxGetApp();
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        if (!pApp) return FALSE;
        pApp->AttachModule(hInstance);
        return pApp->InitInstance() ? TRUE : FALSE;
    case DLL_THREAD_DETACH:
        AfxTermThreadModuleState();
        return TRUE;
    case DLL_PROCESS_DETACH:
        if (pApp) pApp->ExitInstance();
        AfxTermModuleState();
        return TRUE;
    default:
        return TRUE;
    }
}
