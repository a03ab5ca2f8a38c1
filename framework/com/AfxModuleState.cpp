#include "AfxModuleState.h"
#include "AfxApp.h"

namespace {

AFX_MODULE_STATE g_moduleState = {};

// The state current on each thread lives in a slot of the system's own
// thread-local storage: a language thread_local would give every calling
// thread a record of the thread library that only a detach of that thread
// frees, and a thread still alive when the library unloads never detaches.
// The slot holds a plain pointer, so a thread owns nothing that could
// outlive it.
DWORD g_dwStateSlot = TLS_OUT_OF_INDEXES;
INIT_ONCE g_slotOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK AllocateStateSlot(PINIT_ONCE, PVOID, PVOID*)
{
    g_dwStateSlot = TlsAlloc();
    return g_dwStateSlot != TLS_OUT_OF_INDEXES;
}

DWORD StateSlot()
{
    InitOnceExecuteOnce(&g_slotOnce, AllocateStateSlot, nullptr, nullptr);
    return g_dwStateSlot;
}

AFX_MODULE_STATE* CurrentState()
{
    DWORD dwSlot = StateSlot();
    return dwSlot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<AFX_MODULE_STATE*>(TlsGetValue(dwSlot));
}

void SetCurrentState(AFX_MODULE_STATE* pState)
{
    DWORD dwSlot = StateSlot();
    if (dwSlot != TLS_OUT_OF_INDEXES) TlsSetValue(dwSlot, pState);
}

} // namespace

AFX_MODULE_STATE* AfxGetStaticModuleState()
{
    g_moduleState.m_pCurrentWinApp = AfxGetApp();
    g_moduleState.m_hCurrentInstanceHandle = AfxGetInstanceHandle();
    return &g_moduleState;
}

AFX_MODULE_STATE* AfxGetModuleState()
{
    AFX_MODULE_STATE* pState = CurrentState();
    return pState ? pState : AfxGetStaticModuleState();
}

void AfxTermThreadModuleState()
{
    if (g_dwStateSlot != TLS_OUT_OF_INDEXES) TlsSetValue(g_dwStateSlot, nullptr);
}

void AfxTermModuleState()
{
    if (g_dwStateSlot == TLS_OUT_OF_INDEXES) return;
    TlsFree(g_dwStateSlot);
    g_dwStateSlot = TLS_OUT_OF_INDEXES;
}

CAfxManageState::CAfxManageState(AFX_MODULE_STATE* pState) : m_pPrevious(CurrentState())
{
    SetCurrentState(pState);
}

CAfxManageState::~CAfxManageState()
{
    SetCurrentState(m_pPrevious);
}
