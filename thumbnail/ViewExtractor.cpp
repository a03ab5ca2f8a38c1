#include "ViewExtractor.h"
#include <cwchar>
#include "AfxHandle.h"
#include "PeekframeApp.h"
#include "ThumbnailPicture.h"

HRESULT WINAPI CViewExtractor::_CreateInstance(void* pOuter, REFIID riid, void** ppv)
{
    return theApp.CreateWithGdiplus(CComCoClass<CViewExtractor, &CLSID_ViewExtractor>::_CreateInstance, pOuter,
                                    riid, ppv);
}

// A shell extension runs inside other programs' threads (Explorer, file
// dialogs, indexers), where a window would stall the caller: the methods that
// a thumbnail never needs answer at once.
STDMETHODIMP CViewExtractor::GetClassID(CLSID* pClassID)
{
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_ViewExtractor;
    return S_OK;
}

STDMETHODIMP CViewExtractor::IsDirty()
{
    return E_NOTIMPL;
}

STDMETHODIMP CViewExtractor::Save(LPCOLESTR, BOOL)
{
    return E_NOTIMPL;
}

STDMETHODIMP CViewExtractor::SaveCompleted(LPCOLESTR)
{
    return E_NOTIMPL;
}

STDMETHODIMP CViewExtractor::GetCurFile(LPOLESTR*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CViewExtractor::Load(LPCOLESTR pszFileName, DWORD)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!pszFileName) return E_POINTER;
    // A path that does not fit leaves none, so that Extract and
    // GetDateStamp fail.
    size_t nLength = 0;
    HRESULT hr = CheckDocumentPath(pszFileName, &nLength);
    if (FAILED(hr)) {
        m_szPath[0] = L'\0';
        return hr;
    }
    wmemcpy(m_szPath, pszFileName, nLength + 1);
    return S_OK;
}

STDMETHODIMP CViewExtractor::GetLocation(LPWSTR, DWORD, DWORD*, const SIZE* prgSize, DWORD, DWORD* pdwFlags)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // The size bounds the picture of the next Extract; a caller that gives
    // none gets the picture at its own size.
    if (prgSize && prgSize->cx > 0 && prgSize->cy > 0) m_sizeAsked = *prgSize;
    else m_sizeAsked = SIZE{LONG_MAX, LONG_MAX};
    // The shell offers to extract later, from a background task: take it.
    if (pdwFlags && (*pdwFlags & IEIFLAG_ASYNC)) return E_PENDING;
    return S_OK;
}

STDMETHODIMP CViewExtractor::Extract(HBITMAP* phBmpThumbnail)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!phBmpThumbnail) return E_POINTER;
    bool bHasAlpha = false;
    return MakeThumbnail(m_szPath, m_sizeAsked, phBmpThumbnail, &bHasAlpha);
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
