// CViewExtractor: gives older shells the thumbnail of a Quillora document
// through the extractor road. The picture comes from Shapeloom, scaled down
// to the size GetLocation asked for; the object neither reads the document
// (apart from its file time) nor caches anything, and shows no window.
#pragma once
#include <windows.h>
#include <shobjidl.h>
#include <climits>
#include "ComFramework.h"
#include "DocumentPath.h"
#include "PeekframeGuids.h"
#include "resource.h"

class CViewExtractor : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CViewExtractor, &CLSID_ViewExtractor>,
                       public IPersistFile,
                       public IExtractImage2 {
public:
    CViewExtractor() { m_szPath[0] = L'\0'; }
    virtual ~CViewExtractor() = default;

    DECLARE_REGISTRY_RESOURCEID(IDR_VIEWEXTRACTOR)

    BEGIN_COM_MAP(CViewExtractor)
        COM_INTERFACE_ENTRY(IPersistFile)
        COM_INTERFACE_ENTRY_IID(IID_IPersist, IPersistFile)
        COM_INTERFACE_ENTRY(IExtractImage)
        COM_INTERFACE_ENTRY(IExtractImage2)
    END_COM_MAP()

    // Creation through the class factory; starts GDI+ before the first object.
    static HRESULT WINAPI _CreateInstance(void* pOuter, REFIID riid, void** ppv);

    // IPersist
    STDMETHOD(GetClassID)(CLSID* pClassID) override;
    // IPersistFile
    STDMETHOD(IsDirty)() override;
    STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) override;
    STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) override;
    STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) override;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) override;
    // IExtractImage
    STDMETHOD(GetLocation)(LPWSTR pszPathBuffer, DWORD cch, DWORD* pdwPriority, const SIZE* prgSize,
                           DWORD dwRecClrDepth, DWORD* pdwFlags) override;
    STDMETHOD(Extract)(HBITMAP* phBmpThumbnail) override;
    // IExtractImage2
    STDMETHOD(GetDateStamp)(FILETIME* pDateStamp) override;

private:
    wchar_t m_szPath[kDocumentPathCapacity];   // the path given to Load; empty before
    SIZE m_sizeAsked = {LONG_MAX, LONG_MAX};   // from GetLocation; unbounded before
};
