// Program entry of an application built on CWinApp.
#include "AfxApp.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    CWinApp* pApp = AfxGetApp();
    if (!pApp) return -1;
    pApp->AttachModule(hInstance);
    if (pApp->InitInstance()) pApp->Run();
    return pApp->ExitInstance();
}
