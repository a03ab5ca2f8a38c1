/*
 * Serves and registers the classes listed in one object map, a table ended by a null class
 * identifier. Init stores the map, and until then, or after Term, class requests and registration
 * are refused. Class factories are made on demand and cached in the map rows until Term.
 * Registration calls back through each row into UpdateRegistryFromResource, which reads the
 * module's instance handle and its shared-keys flag.
 */
#include "ComModule.h"
#include <oleauto.h>
#include "AfxModulePath.h"
#include "AfxString.h"
#include "ComRegistrar.h"
#include "ComRegistryView.h"

CComModule* g_pComModule = nullptr;

CComModule::CComModule()
{
    InitializeCriticalSection(&m_csObjMap);
    g_pComModule = this;
}

CComModule::~CComModule()
{
    DeleteCriticalSection(&m_csObjMap);
    // A module constructed later has taken over the pointer, so it is cleared only if it still
    // names this one.
    if (g_pComModule == this) g_pComModule = nullptr;
}

HRESULT CComModule::Init(ComObjectMapEntry* pObjMap, HINSTANCE hInstance, const GUID* plibid)
{
    m_pObjMap = pObjMap;
    m_hInstance = hInstance;
    m_libid = plibid ? *plibid : GUID_NULL;
    return S_OK;
}

// Must run while g_pComModule is still set: if a client holds a factory, this Release takes its
// count from 2 to 1, which unlocks through that pointer. A second call does nothing.
void CComModule::Term()
{
    if (!m_pObjMap) return;
    for (ComObjectMapEntry* p = m_pObjMap; p->pclsid; ++p) {
        if (p->pCF) p->pCF->Release();
        p->pCF = nullptr;
    }
    m_pObjMap = nullptr;
}

HRESULT CComModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!m_pObjMap) return CLASS_E_CLASSNOTAVAILABLE;
    for (ComObjectMapEntry* p = m_pObjMap; p->pclsid; ++p) {
        if (!IsEqualCLSID(rclsid, *p->pclsid)) continue;
        // The factory is made on first request and kept for the module's life.
        EnterCriticalSection(&m_csObjMap);
        HRESULT hr = S_OK;
        // Tested under the lock so that two threads cannot both make the factory. The cached
        // reference leaves its count at 1, which does not lock the module; the client's
        // QueryInterface below raises it to 2, which does.
        if (!p->pCF)
            hr = p->pfnGetClassObject(p->pfnCreateInstance, IID_IUnknown, reinterpret_cast<void**>(&p->pCF));
        LeaveCriticalSection(&m_csObjMap);
        if (FAILED(hr)) return hr;
        return p->pCF->QueryInterface(riid, ppv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Stops at the first failure; classes already written stay registered.
HRESULT CComModule::RegisterServer(BOOL bRegTypeLib)
{
    if (!m_pObjMap) return E_UNEXPECTED;
    for (ComObjectMapEntry* p = m_pObjMap; p->pclsid; ++p) {
        HRESULT hr = p->pfnUpdateRegistry(TRUE);
        if (FAILED(hr)) return hr;
    }
    return bRegTypeLib ? RegisterTypeLibrary() : S_OK;
}

HRESULT CComModule::UnregisterServer(BOOL bUnRegTypeLib)
{
    if (!m_pObjMap) return E_UNEXPECTED;
    m_bKeepSharedKeys = false;
    // Checked for the whole map before anything is removed: one class found in the other view
    // keeps the shared keys for all.
    for (ComObjectMapEntry* p = m_pObjMap; p->pclsid; ++p) {
        if (IsClassRegisteredInOtherView(*p->pclsid)) m_bKeepSharedKeys = true;
    }
    HRESULT hrResult = S_OK;
    for (ComObjectMapEntry* p = m_pObjMap; p->pclsid; ++p) {
        HRESULT hr = p->pfnUpdateRegistry(FALSE);
        // Removal goes on after a failure, and the first error is the one reported.
        if (FAILED(hr) && SUCCEEDED(hrResult)) hrResult = hr;
    }
    m_bKeepSharedKeys = false;
    if (bUnRegTypeLib) {
        HRESULT hr = UnregisterTypeLibrary();
        if (FAILED(hr) && SUCCEEDED(hrResult)) hrResult = hr;
    }
    return hrResult;
}

HRESULT CComModule::UpdateRegistryFromResource(UINT nResourceId, BOOL bRegister)
{
    CComRegistrar registrar;
    registrar.AddReplacement(L"MODULE", AfxGetModuleFilePath(m_hInstance));
    registrar.KeepSharedKeys(m_bKeepSharedKeys);
    return bRegister ? registrar.ResourceRegister(m_hInstance, nResourceId, L"REGISTRY")
                     : registrar.ResourceUnregister(m_hInstance, nResourceId, L"REGISTRY");
}

HRESULT CComModule::RegisterTypeLibrary()
{
    CString strPath = AfxGetModuleFilePath(m_hInstance);
    ITypeLib* pTypeLib = nullptr;
    // REGKIND_NONE only loads the library; the explicit call below registers it.
    HRESULT hr = LoadTypeLibEx(strPath, REGKIND_NONE, &pTypeLib);
    if (FAILED(hr)) return hr;
    hr = RegisterTypeLib(pTypeLib, const_cast<wchar_t*>(strPath.GetString()), nullptr);
    pTypeLib->Release();
    return hr;
}

HRESULT CComModule::UnregisterTypeLibrary()
{
    CString strPath = AfxGetModuleFilePath(m_hInstance);
    ITypeLib* pTypeLib = nullptr;
    HRESULT hr = LoadTypeLibEx(strPath, REGKIND_NONE, &pTypeLib);
    if (FAILED(hr)) return hr;
    TLIBATTR* pAttr = nullptr;
    hr = pTypeLib->GetLibAttr(&pAttr);
    if (SUCCEEDED(hr)) {
        // Identity and version come from the library inside the module, so its file must still be
        // loadable.
        hr = UnRegisterTypeLib(pAttr->guid, pAttr->wMajorVerNum, pAttr->wMinorVerNum, pAttr->lcid, pAttr->syskind);
        pTypeLib->ReleaseTLibAttr(pAttr);
    }
    pTypeLib->Release();
    return hr;
}
