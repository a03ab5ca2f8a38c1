// CPeekframeApp: the application object of Peekframe.dll. It sets up the
// server module and owns the library's GDI+ session.
#pragma once
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>
#include "Afx.h"
#include "ComFramework.h"

class CPeekframeApp : public CWinApp {
public:
    CPeekframeApp();
    ~CPeekframeApp() override;

    BOOL InitInstance() override;
    int ExitInstance() override;

    // GDI+ may not start inside the library's attach notification, where
    // InitInstance runs: it starts on the first object's creation instead.
    void StartGdiplus();
    // Makes an object with pfnCreate once GDI+ runs; the module stays locked
    // meanwhile, so that DllCanUnloadNow cannot stop GDI+ before the object
    // holds its own lock.
    HRESULT CreateWithGdiplus(ComCreatorProc pfnCreate, void* pOuter, REFIID riid, void** ppv);
    // DllCanUnloadNow: true at lock count 0, and then GDI+ is stopped, since
    // the library (and GDI+'s own with it) may be unloaded next.
    bool CanUnloadNow();

    Gdiplus::GdiplusStartupInput m_gdiplusStartupInput;
    ULONG_PTR m_gdiplusToken = 0;

private:
    CRITICAL_SECTION m_csGdiplus;
};

extern CPeekframeApp theApp;
extern CComModule _Module;
