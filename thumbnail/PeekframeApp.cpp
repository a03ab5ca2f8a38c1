/*
 * Ties the COM module's lifetime to the application object's, and GDI+'s to that of the objects
 * served. Both classes' creators come through CreateWithGdiplus; CanUnloadNow ends the session
 * once nothing holds the module, and a later creation starts it anew.
 */
#include "PeekframeApp.h"
#include "PeekframeGuids.h"
#include "ViewExtractor.h"
#include "ViewThumbnailProvider.h"

CPeekframeApp theApp;
CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
    OBJECT_ENTRY(CLSID_ViewExtractor, CViewExtractor)
    OBJECT_ENTRY(CLSID_ViewThumbnailProvider, CViewThumbnailProvider)
END_OBJECT_MAP()

CPeekframeApp::CPeekframeApp()
{
    InitializeCriticalSection(&m_csGdiplus);
}

CPeekframeApp::~CPeekframeApp()
{
    DeleteCriticalSection(&m_csGdiplus);
}

BOOL CPeekframeApp::InitInstance()
{
    _Module.Init(ObjectMap, m_hInstance, &LIBID_PEEKFRAMELib);
    return CWinApp::InitInstance();
}

int CPeekframeApp::ExitInstance()
{
    _Module.Term();
    return CWinApp::ExitInstance();
}

void CPeekframeApp::StartGdiplus()
{
    EnterCriticalSection(&m_csGdiplus);
    if (!m_gdiplusToken) Gdiplus::GdiplusStartup(&m_gdiplusToken, &m_gdiplusStartupInput, nullptr);
    LeaveCriticalSection(&m_csGdiplus);
}

HRESULT CPeekframeApp::CreateWithGdiplus(ComCreatorProc pfnCreate, void* pOuter, REFIID riid, void** ppv)
{
    // The lock comes before StartGdiplus. A CanUnloadNow that read count 0 just earlier still
    // holds the critical section, so StartGdiplus waits, finds the token 0 and starts GDI+ again.
    _Module.Lock();
    StartGdiplus();
    HRESULT hr = pfnCreate(pOuter, riid, ppv);
    _Module.Unlock();
    return hr;
}

bool CPeekframeApp::CanUnloadNow()
{
    EnterCriticalSection(&m_csGdiplus);
    bool bCanUnload = _Module.GetLockCount() == 0;
    if (bCanUnload && m_gdiplusToken) {
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
        m_gdiplusToken = 0;
    }
    LeaveCriticalSection(&m_csGdiplus);
    return bCanUnload;
}
