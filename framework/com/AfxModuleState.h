// The module state of a library built on CWinApp: which application object
// and instance handle count on the current thread. AFX_MANAGE_STATE makes the
// library's own state current for the rest of the scope.
#pragma once
#include <windows.h>

class CWinApp;

struct AFX_MODULE_STATE {
    CWinApp* m_pCurrentWinApp;
    HINSTANCE m_hCurrentInstanceHandle;
};

// The state of this module (the library the caller is linked into).
AFX_MODULE_STATE* AfxGetStaticModuleState();
// The state current on this thread; the module's own one when none was set.
AFX_MODULE_STATE* AfxGetModuleState();
// The library's entry calls these: a detaching thread drops its current
// state, and the detaching library gives its thread-local slot back.
void AfxTermThreadModuleState();
void AfxTermModuleState();

class CAfxManageState {
public:
    explicit CAfxManageState(AFX_MODULE_STATE* pState);
    ~CAfxManageState();
    CAfxManageState(const CAfxManageState&) = delete;
    CAfxManageState& operator=(const CAfxManageState&) = delete;

private:
    AFX_MODULE_STATE* m_pPrevious;
};

#define AFX_MANAGE_STATE(pState) CAfxManageState afxManageState_(pState)
