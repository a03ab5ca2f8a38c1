// CWinApp: the one application object of a program or library. Its
// constructor registers it; the program entry (AfxExeMain.cpp) runs
// InitInstance, then Run when InitInstance returned TRUE, and ends the
// process with what ExitInstance returns.
#pragma once
#include "AfxString.h"

class CWnd;

class CWinApp {
public:
    explicit CWinApp(const wchar_t* pszAppName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();

    // Called by the program entry before InitInstance.
    void AttachModule(HINSTANCE hInstance);

    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;
    CString m_strAppName;   // the given name, or the module's base name

private:
    CString m_strGivenName;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// The window that owns the application's dialogs and message boxes: the main
// window when it has one, else none.
HWND AfxGetMainHwnd();
// A message box captioned with the application's name, owned by the main
// window when there is one.
int AfxMessageBox(const wchar_t* pszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);
void AfxEnableControlContainer();
