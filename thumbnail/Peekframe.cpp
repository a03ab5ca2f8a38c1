// The four exports of the in-process server.
#include <windows.h>
#include <olectl.h>
#include <shlobj.h>
#include "PeekframeApp.h"

namespace {

// Explorer reads the extension's entries again without a restart.
void TellTheShellAssociationsChanged()
{
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
}

} // namespace

STDAPI DllCanUnloadNow()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return theApp.CanUnloadNow() ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return _Module.GetClassObject(rclsid, riid, ppv);
}

STDAPI DllRegisterServer()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    HRESULT hr = _Module.RegisterServer(TRUE);
    if (SUCCEEDED(hr)) TellTheShellAssociationsChanged();
    return hr;
}

// Succeeds whatever was or was not registered before. Where the other build
// (32 or 64 bits) is still registered, the keys both share stay.
STDAPI DllUnregisterServer()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    _Module.UnregisterServer(TRUE);
    TellTheShellAssociationsChanged();
    return S_OK;
}
