// CViewThumbnailProvider: the thumbnail of a Quillora document for the
// shell's thumbnail-provider road, which the shell asks first. A class of its
// own beside the extractor: its initialisation is once only and may be a
// stream (the only one the shell's isolated host uses), it keeps a stream and
// a temporary copy that the extractor never has, and the extractor's object
// stays what older hosts know. Both hand out the same picture.
#pragma once
#include <windows.h>
#include <propsys.h>
#include <shobjidl.h>
#include <thumbcache.h>
#include <string>
#include "ComFramework.h"
#include "PeekframeGuids.h"
#include "resource.h"

class CViewThumbnailProvider : public CComObjectRootEx<CComSingleThreadModel>,
                               public CComCoClass<CViewThumbnailProvider, &CLSID_ViewThumbnailProvider>,
                               public IInitializeWithStream,
                               public IInitializeWithFile,
                               public IInitializeWithItem,
                               public IThumbnailProvider {
public:
    CViewThumbnailProvider() = default;
    virtual ~CViewThumbnailProvider();

    DECLARE_REGISTRY_RESOURCEID(IDR_VIEWTHUMBNAILPROVIDER)

    BEGIN_COM_MAP(CViewThumbnailProvider)
        COM_INTERFACE_ENTRY(IInitializeWithStream)
        COM_INTERFACE_ENTRY(IInitializeWithFile)
        COM_INTERFACE_ENTRY(IInitializeWithItem)
        COM_INTERFACE_ENTRY(IThumbnailProvider)
    END_COM_MAP()

    static HRESULT WINAPI _CreateInstance(void* pOuter, REFIID riid, void** ppv);

    // IInitializeWithStream
    STDMETHOD(Initialize)(IStream* pStream, DWORD grfMode) override;
    // IInitializeWithFile
    STDMETHOD(Initialize)(LPCWSTR pszFilePath, DWORD grfMode) override;
    // IInitializeWithItem
    STDMETHOD(Initialize)(IShellItem* pItem, DWORD grfMode) override;
    // IThumbnailProvider
    STDMETHOD(GetThumbnail)(UINT cx, HBITMAP* phbmp, WTS_ALPHATYPE* pdwAlpha) override;

private:
    bool IsInitialized() const { return m_pStream || !m_strPath.empty(); }
    HRESULT KeepStream(IStream* pStream);
    HRESULT KeepPath(const wchar_t* pszPath);

    IStream* m_pStream = nullptr;   // the document, when given as a stream
    std::wstring m_strPath;         // the document, when given as a path
};
