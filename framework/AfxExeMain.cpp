// Program entry of an application built on CWinApp.
#include "AfxApp.h"
#include "AfxWorkerLink.h"

namespace {
// How long a worker that was asked to stop may take to end before the
// process ends without it.
const DWORD kWorkerGraceMilliseconds = 300;
}

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    CWinApp* pApp = AfxGetApp();
    if (!pApp) return -1;
    pApp->AttachModule(hInstance);
    if (pApp->InitInstance()) pApp->Run();
    const int nExitCode = pApp->ExitInstance();
    // Returning would let the runtime destroy the static objects (the
    // application object, caches, window maps) while a late worker still
    // uses them. Such a worker has been cut off from its owner; ending the
    // process here ends it too, before anything it uses dies.
    if (!WaitForWorkerThreads(kWorkerGraceMilliseconds)) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(nExitCode));
    return nExitCode;
}
