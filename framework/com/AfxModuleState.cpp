#include "AfxModuleState.h"
#include "AfxApp.h"

namespace {
AFX_MODULE_STATE g_moduleState = {};
thread_local AFX_MODULE_STATE* t_pCurrentState = nullptr;
} // namespace

AFX_MODULE_STATE* AfxGetStaticModuleState()
{
    g_moduleState.m_pCurrentWinApp = AfxGetApp();
    g_moduleState.m_hCurrentInstanceHandle = AfxGetInstanceHandle();
    return &g_moduleState;
}

AFX_MODULE_STATE* AfxGetModuleState()
{
    return t_pCurrentState ? t_pCurrentState : AfxGetStaticModuleState();
}

CAfxManageState::CAfxManageState(AFX_MODULE_STATE* pState) : m_pPrevious(t_pCurrentState)
{
    t_pCurrentState = pState;
}

CAfxManageState::~CAfxManageState()
{
    t_pCurrentState = m_pPrevious;
}
