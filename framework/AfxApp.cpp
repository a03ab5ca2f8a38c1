/*
 * Holds one global pointer to the application object and answers the framework's questions through
 * it: instance handle, main window, message box caption. The constructor only registers the object
 * and stores the given name; AttachModule must run before m_strAppName is usable. With no
 * application object, the free functions fall back to the executable's handle, no owner and an
 * empty caption.
 */
#include "AfxApp.h"
#include "AfxModulePath.h"
#include "AfxWnd.h"

namespace {
CWinApp* g_pApp = nullptr;
}

CWinApp::CWinApp(const wchar_t* pszAppName)
    : m_strGivenName(pszAppName)
{
    g_pApp = this;
}

CWinApp::~CWinApp()
{
    // An object constructed later has replaced the pointer, and its registration must survive this
    // one's end.
    if (g_pApp == this) g_pApp = nullptr;
}

void CWinApp::AttachModule(HINSTANCE hInstance)
{
    m_hInstance = hInstance;
    m_strAppName = m_strGivenName;
    if (!m_strAppName.IsEmpty()) return;
    // No name given: the module's base name without its extension.
    m_strAppName = AfxGetModuleBaseName(hInstance);
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

int CWinApp::Run()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // WM_QUIT ends the loop, and its wParam carries the code given to PostQuitMessage. wWinMain
    // ignores this value and exits with ExitInstance's.
    return static_cast<int>(msg.wParam);
}

CWinApp* AfxGetApp()
{
    return g_pApp;
}

HINSTANCE AfxGetInstanceHandle()
{
    return g_pApp && g_pApp->m_hInstance ? g_pApp->m_hInstance : GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle()
{
    return AfxGetInstanceHandle();
}

HWND AfxGetMainHwnd()
{
    return g_pApp && g_pApp->m_pMainWnd ? g_pApp->m_pMainWnd->m_hWnd : nullptr;
}

void AfxEnableControlContainer()
{
    // No ActiveX controls are hosted; nothing to prepare.
}

int AfxMessageBox(const wchar_t* pszText, UINT nType, UINT /*nIDHelp*/)
{
    const wchar_t* pszCaption = g_pApp ? g_pApp->m_strAppName.GetString() : L"";
    HWND hOwner = AfxGetMainHwnd();
    // MessageBoxW fails on a destroyed owner, so a stale handle is dropped to get the box shown.
    if (hOwner && !IsWindow(hOwner)) hOwner = nullptr;
    return MessageBoxW(hOwner, pszText, pszCaption, nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp)
{
    CString strText;
    strText.LoadString(nIDPrompt, AfxGetResourceHandle());
    return AfxMessageBox(strText, nType, nIDHelp);
}
