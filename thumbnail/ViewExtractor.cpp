#include "ViewExtractor.h"
#include <cwchar>
#include "AfxHandle.h"
#include "PeekframeApp.h"
#include "Shapeloom.h"

namespace {

// The unsupported IPersistFile methods say so in an ownerless box.
HRESULT NotImplemented(const wchar_t* pszMethod)
{
    MessageBoxW(nullptr, pszMethod, nullptr, MB_OK);
    return E_NOTIMPL;
}

} // namespace

HRESULT WINAPI CViewExtractor::_CreateInstance(void* pOuter, REFIID riid, void** ppv)
{
    // The lock keeps DllCanUnloadNow from stopping GDI+ before the object
    // holds its own lock.
    g_pComModule->Lock();
    theApp.StartGdiplus();
    HRESULT hr = CComCoClass<CViewExtractor, &CLSID_ViewExtractor>::_CreateInstance(pOuter, riid, ppv);
    g_pComModule->Unlock();
    return hr;
}

STDMETHODIMP CViewExtractor::GetClassID(CLSID*)
{
    return NotImplemented(L"GetClassID");
}

STDMETHODIMP CViewExtractor::IsDirty()
{
    return NotImplemented(L"IsDirty");
}

STDMETHODIMP CViewExtractor::Save(LPCOLESTR, BOOL)
{
    return NotImplemented(L"Save");
}

STDMETHODIMP CViewExtractor::SaveCompleted(LPCOLESTR)
{
    return NotImplemented(L"SaveCompleted");
}

STDMETHODIMP CViewExtractor::GetCurFile(LPOLESTR*)
{
    return NotImplemented(L"GetCurFile");
}

STDMETHODIMP CViewExtractor::Load(LPCOLESTR pszFileName, DWORD)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!pszFileName) return E_POINTER;
    // A cut path would name another file: a path that does not fit leaves
    // none, so that Extract and GetDateStamp fail.
    size_t nLength = wcslen(pszFileName);
    if (nLength >= static_cast<size_t>(kPathCapacity)) {
        m_szPath[0] = L'\0';
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    wmemcpy(m_szPath, pszFileName, nLength + 1);
    return S_OK;
}

STDMETHODIMP CViewExtractor::GetLocation(LPWSTR, DWORD, DWORD*, const SIZE*, DWORD, DWORD* pdwFlags)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The shell offers to extract later, from a background task: take it.
    if (pdwFlags && (*pdwFlags & IEIFLAG_ASYNC)) return E_PENDING;
    return S_OK;
}

STDMETHODIMP CViewExtractor::Extract(HBITMAP* phBmpThumbnail)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!phBmpThumbnail) return E_POINTER;
    HBITMAP hBitmap = GetPreviewBitmapFromFile(m_szPath);
    *phBmpThumbnail = hBitmap;
    return hBitmap ? S_OK : E_FAIL;
}

STDMETHODIMP CViewExtractor::GetDateStamp(FILETIME* pDateStamp)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!pDateStamp) return E_POINTER;
    CHandle hFile(CreateFileW(m_szPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!hFile) return E_FAIL;
    FILETIME ftLastWrite = {};
    if (!GetFileTime(hFile, nullptr, nullptr, &ftLastWrite)) return E_FAIL;
    *pDateStamp = ftLastWrite;
    return S_OK;
}
