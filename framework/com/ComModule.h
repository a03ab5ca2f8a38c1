// CComModule: the server module's lock count, its object map and the
// registration of every class and of the type library.
#pragma once
#include <windows.h>
#include <objbase.h>

typedef HRESULT(WINAPI* ComCreatorProc)(void* pOuter, REFIID riid, void** ppv);

// One served class: its identifier, how it registers itself, how its class
// factory and its instances are made; pCF holds the factory once made.
struct ComObjectMapEntry {
    const CLSID* pclsid;
    HRESULT(WINAPI* pfnUpdateRegistry)(BOOL bRegister);
    HRESULT(WINAPI* pfnGetClassObject)(ComCreatorProc pfnCreateInstance, REFIID riid, void** ppv);
    ComCreatorProc pfnCreateInstance;
    IUnknown* pCF;
};

#define BEGIN_OBJECT_MAP(Map) static ComObjectMapEntry Map[] = {
#define OBJECT_ENTRY(clsid, Class) \
    { &clsid, Class::UpdateRegistry, Class::_ClassFactoryCreatorClass::CreateInstance, Class::_CreateInstance, nullptr },
#define END_OBJECT_MAP() { nullptr, nullptr, nullptr, nullptr, nullptr } };

class CComModule {
public:
    CComModule();
    ~CComModule();
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;

    HRESULT Init(ComObjectMapEntry* pObjMap, HINSTANCE hInstance, const GUID* plibid = nullptr);
    void Term();

    LONG Lock() { return InterlockedIncrement(&m_nLockCount); }
    LONG Unlock() { return InterlockedDecrement(&m_nLockCount); }
    LONG GetLockCount() const { return m_nLockCount; }

    HINSTANCE GetModuleInstance() const { return m_hInstance; }
    HINSTANCE GetResourceInstance() const { return m_hInstance; }

    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE);
    // On 64-bit Windows, while the server's other build (32 or 64 bits) is
    // still registered, only this build's own keys go: the shared ones stay.
    HRESULT UnregisterServer(BOOL bUnRegTypeLib = FALSE);
    // Applies the "REGISTRY" resource nResourceId: writes it, or removes it.
    HRESULT UpdateRegistryFromResource(UINT nResourceId, BOOL bRegister);

private:
    HRESULT RegisterTypeLibrary();
    HRESULT UnregisterTypeLibrary();

    ComObjectMapEntry* m_pObjMap = nullptr;
    HINSTANCE m_hInstance = nullptr;
    GUID m_libid = GUID_NULL;
    volatile LONG m_nLockCount = 0;
    bool m_bKeepSharedKeys = false;   // during UnregisterServer
    CRITICAL_SECTION m_csObjMap;
};

// The module of this server; set by CComModule's constructor.
extern CComModule* g_pComModule;
