#include "ViewThumbnailProvider.h"
#include <climits>
#include <shlguid.h>
#include "DocumentPath.h"
#include "PeekframeApp.h"
#include "StreamDocument.h"
#include "ThumbnailPicture.h"

namespace {

HRESULT AlreadyInitialized()
{
    return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
}

} // namespace

HRESULT WINAPI CViewThumbnailProvider::_CreateInstance(void* pOuter, REFIID riid, void** ppv)
{
    return theApp.CreateWithGdiplus(CComCoClass<CViewThumbnailProvider, &CLSID_ViewThumbnailProvider>::_CreateInstance,
                                    pOuter, riid, ppv);
}

CViewThumbnailProvider::~CViewThumbnailProvider()
{
    if (m_pStream) m_pStream->Release();
}

HRESULT CViewThumbnailProvider::KeepStream(IStream* pStream)
{
    pStream->AddRef();
    m_pStream = pStream;
    return S_OK;
}

// A path that does not fit is refused, as the extractor refuses it.
HRESULT CViewThumbnailProvider::KeepPath(const wchar_t* pszPath)
{
    size_t nLength = 0;
    HRESULT hr = CheckDocumentPath(pszPath, &nLength);
    if (FAILED(hr)) return hr;
    m_strPath.assign(pszPath, nLength);
    return S_OK;
}

STDMETHODIMP CViewThumbnailProvider::Initialize(IStream* pStream, DWORD)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!pStream) return E_POINTER;
    if (IsInitialized()) return AlreadyInitialized();
    return KeepStream(pStream);
}

STDMETHODIMP CViewThumbnailProvider::Initialize(LPCWSTR pszFilePath, DWORD)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!pszFilePath) return E_POINTER;
    if (!*pszFilePath) return E_INVALIDARG;
    if (IsInitialized()) return AlreadyInitialized();
    return KeepPath(pszFilePath);
}

// An item of the file system is drawn from its path; any other item (a
// document inside an archive, on a device) from its stream. An item whose
// path is too long has no thumbnail, as its file has none.
STDMETHODIMP CViewThumbnailProvider::Initialize(IShellItem* pItem, DWORD)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!pItem) return E_POINTER;
    if (IsInitialized()) return AlreadyInitialized();
    LPWSTR pszPath = nullptr;
    if (SUCCEEDED(pItem->GetDisplayName(SIGDN_FILESYSPATH, &pszPath)) && pszPath && *pszPath) {
        HRESULT hr = KeepPath(pszPath);
        CoTaskMemFree(pszPath);
        return hr;
    }
    CoTaskMemFree(pszPath);
    IStream* pStream = nullptr;
    HRESULT hr = pItem->BindToHandler(nullptr, BHID_Stream, IID_IStream, reinterpret_cast<void**>(&pStream));
    if (FAILED(hr)) return hr;
    if (!pStream) return E_UNEXPECTED;
    KeepStream(pStream);
    pStream->Release();
    return S_OK;
}

STDMETHODIMP CViewThumbnailProvider::GetThumbnail(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!phbmp || !pdwAlpha) return E_POINTER;
    *phbmp = nullptr;
    *pdwAlpha = WTSAT_UNKNOWN;
    if (cx == 0) return E_INVALIDARG;
    if (!IsInitialized()) return E_UNEXPECTED;
    // The longer side is at most cx; a picture smaller than that keeps its
    // own size.
    LONG nEdge = cx > static_cast<UINT>(LONG_MAX) ? LONG_MAX : static_cast<LONG>(cx);
    SIZE sizeBox = {nEdge, nEdge};
    bool bHasAlpha = false;
    HRESULT hr = S_OK;
    if (m_pStream) {
        CStreamDocument copy;
        hr = copy.CopyFrom(m_pStream);
        if (SUCCEEDED(hr)) hr = MakeThumbnail(copy.Path(), sizeBox, phbmp, &bHasAlpha);
    } else {
        hr = MakeThumbnail(m_strPath.c_str(), sizeBox, phbmp, &bHasAlpha);
    }
    if (FAILED(hr)) return hr;
    *pdwAlpha = bHasAlpha ? WTSAT_ARGB : WTSAT_RGB;
    return S_OK;
}
