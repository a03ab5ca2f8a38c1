// demo_thumbnail DOCUMENT PNG [PROVIDER-PNG]: asks the shell for the
// thumbnail of a ".qlx" document the way older Explorers do (the desktop
// folder, the document's folder, the document's image extractor, GetLocation
// and Extract) and writes the bitmap it gets as a PNG; with PROVIDER-PNG it
// also asks the way today's shell asks first (the extension's
// thumbnail-provider entry, the document as a stream, a 256-pixel thumbnail)
// and writes that one too. Built as a 32-bit and as a 64-bit program: each
// reaches the Peekframe.dll of its own bitness.
//
// Exit codes: 0 written; 1 wrong arguments; 2 the extension is not
// registered or a call failed (the message names the call and its result).
#include "DemoConsole.h"
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include "PngFile.h"
#include <cstdio>

namespace {
const SIZE kThumbnailSize = { 256, 256 };
const wchar_t kProviderEntry[] = L".qlx\\shellex\\{E357FCCD-A995-4576-B01F-234630154E96}";
const IID kIidThumbnailProvider = {0xE357FCCD, 0xA995, 0x4576, {0xB0, 0x1F, 0x23, 0x46, 0x30, 0x15, 0x4E, 0x96}};

template <class T>
class CComRef {
public:
    CComRef() = default;
    ~CComRef() { if (m_p) m_p->Release(); }
    CComRef(const CComRef&) = delete;
    CComRef& operator=(const CComRef&) = delete;
    T* operator->() const { return m_p; }
    void** Out() { return reinterpret_cast<void**>(&m_p); }

private:
    T* m_p = nullptr;
};

class CComApartment {
public:
    CComApartment() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~CComApartment()
    {
        if (FAILED(m_hr)) return;
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

int Fail(const std::wstring& what, HRESULT hr)
{
    wchar_t szCode[16];
    swprintf(szCode, 16, L"0x%08lX", static_cast<unsigned long>(hr));
    SayLine(L"demo_thumbnail: " + what + L" failed (" + szCode + L")");
    return 2;
}

// A pointer to an item identifier list of the shell, freed with the task
// allocator.
class CItemIdList {
public:
    CItemIdList() = default;
    ~CItemIdList() { CoTaskMemFree(m_p); }
    CItemIdList(const CItemIdList&) = delete;
    CItemIdList& operator=(const CItemIdList&) = delete;
    LPITEMIDLIST* Out() { return &m_p; }
    LPCITEMIDLIST Get() const { return m_p; }

private:
    LPITEMIDLIST m_p = nullptr;
};

const wchar_t* ClientBits()
{
    return sizeof(void*) == 8 ? L"64-bit" : L"32-bit";
}

int SavePng(HBITMAP hBitmap, const std::wstring& png, const std::wstring& what)
{
    BITMAP bm = {};
    GetObjectW(hBitmap, sizeof(bm), &bm);
    DeleteFileW(png.c_str());
    bool bSaved = testsupport::SaveBitmapAsPng(hBitmap, png);
    DeleteObject(hBitmap);
    if (!bSaved) {
        SayLine(L"demo_thumbnail: cannot write " + png);
        return 2;
    }
    SayLine(what + L" (" + ClientBits() + L" client): " + std::to_wstring(bm.bmWidth) + L" x " +
            std::to_wstring(bm.bmHeight) + L" pixels, written to " + png);
    return 0;
}

// Today's road: the class under the extension's thumbnail-provider entry,
// given the document as a stream, as an isolated host would give it.
int WriteProviderThumbnail(const std::wstring& document, const std::wstring& png)
{
    wchar_t szClsid[64] = {};
    DWORD cbClsid = sizeof(szClsid) - sizeof(wchar_t);
    LONG nError = RegGetValueW(HKEY_CLASSES_ROOT, kProviderEntry, nullptr, RRF_RT_REG_SZ, nullptr, szClsid, &cbClsid);
    CLSID clsid = GUID_NULL;
    if (nError != ERROR_SUCCESS || FAILED(CLSIDFromString(szClsid, &clsid))) {
        SayLine(std::wstring(L"demo_thumbnail: no thumbnail provider is registered for .qlx (HKCR\\") + kProviderEntry +
                L")");
        return Fail(L"RegGetValue", HRESULT_FROM_WIN32(nError));
    }
    CComRef<IThumbnailProvider> provider;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidThumbnailProvider, provider.Out());
    if (FAILED(hr)) return Fail(L"CoCreateInstance(thumbnail provider)", hr);
    CComRef<IInitializeWithStream> init;
    if (FAILED(hr = provider->QueryInterface(IID_IInitializeWithStream, init.Out())))
        return Fail(L"QueryInterface(IInitializeWithStream)", hr);
    IStream* pStream = nullptr;
    if (FAILED(hr = SHCreateStreamOnFileEx(document.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr,
                                           &pStream)))
        return Fail(L"SHCreateStreamOnFileEx", hr);
    hr = init->Initialize(pStream, STGM_READ);
    pStream->Release();
    if (FAILED(hr)) return Fail(L"IInitializeWithStream::Initialize", hr);
    HBITMAP hBitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    if (FAILED(hr = provider->GetThumbnail(static_cast<UINT>(kThumbnailSize.cx), &hBitmap, &alpha)) || !hBitmap)
        return Fail(L"IThumbnailProvider::GetThumbnail", hr);
    return SavePng(hBitmap, png, L"provider's thumbnail of " + document);
}

int WriteThumbnail(const std::wstring& document, const std::wstring& png, const std::wstring& providerPng)
{
    CComApartment apartment;
    if (FAILED(apartment.Result())) return Fail(L"CoInitializeEx", apartment.Result());
    size_t nSlash = document.rfind(L'\\');
    if (nSlash == std::wstring::npos) {
        SayLine(L"demo_thumbnail: DOCUMENT must be a full path (" + document + L")");
        return 1;
    }
    std::wstring folder = document.substr(0, nSlash);
    std::wstring name = document.substr(nSlash + 1);

    // The shell's own road: the folder, the document in it, and the
    // document's image extractor, found through the ".qlx" registration.
    CComRef<IShellFolder> desktop;
    HRESULT hr = SHGetDesktopFolder(reinterpret_cast<IShellFolder**>(desktop.Out()));
    if (FAILED(hr)) return Fail(L"SHGetDesktopFolder", hr);
    CItemIdList folderId;
    if (FAILED(hr = desktop->ParseDisplayName(nullptr, nullptr, const_cast<wchar_t*>(folder.c_str()), nullptr,
                                              folderId.Out(), nullptr))) {
        return Fail(L"IShellFolder::ParseDisplayName(" + folder + L")", hr);
    }
    CComRef<IShellFolder> shellFolder;
    if (FAILED(hr = desktop->BindToObject(folderId.Get(), nullptr, IID_IShellFolder, shellFolder.Out()))) {
        return Fail(L"IShellFolder::BindToObject", hr);
    }
    CItemIdList itemId;
    if (FAILED(hr = shellFolder->ParseDisplayName(nullptr, nullptr, const_cast<wchar_t*>(name.c_str()), nullptr,
                                                  itemId.Out(), nullptr))) {
        return Fail(L"IShellFolder::ParseDisplayName(" + name + L")", hr);
    }
    CComRef<IExtractImage> image;
    LPCITEMIDLIST pItem = itemId.Get();
    if (FAILED(hr = shellFolder->GetUIObjectOf(nullptr, 1, &pItem, IID_IExtractImage, nullptr, image.Out()))) {
        SayLine(std::wstring(L"demo_thumbnail: the shell has no thumbnail extractor for ") + name + L" in this " +
                ClientBits() + L" process (is the " + ClientBits() + L" Peekframe.dll registered?)");
        return Fail(L"IShellFolder::GetUIObjectOf(IID_IExtractImage)", hr);
    }

    wchar_t szLocation[MAX_PATH] = {};
    DWORD dwPriority = IEIT_PRIORITY_NORMAL;
    SIZE size = kThumbnailSize;
    DWORD dwFlags = IEIFLAG_ASPECT;
    if (FAILED(hr = image->GetLocation(szLocation, MAX_PATH, &dwPriority, &size, 32, &dwFlags))) {
        return Fail(L"IExtractImage::GetLocation", hr);
    }
    HBITMAP hBitmap = nullptr;
    if (FAILED(hr = image->Extract(&hBitmap)) || !hBitmap) return Fail(L"IExtractImage::Extract", hr);

    int nResult = SavePng(hBitmap, png, L"thumbnail of " + document);
    if (nResult != 0 || providerPng.empty()) return nResult;
    return WriteProviderThumbnail(document, providerPng);
}
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 && argc != 4) {
        SayLine(L"usage: demo_thumbnail DOCUMENT PNG [PROVIDER-PNG]");
        return 1;
    }
    return WriteThumbnail(argv[1], argv[2], argc == 4 ? argv[3] : L"");
}
