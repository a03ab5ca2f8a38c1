// demo_thumbnail DOCUMENT PNG: asks the shell for the thumbnail of a ".qlx"
// document the way Explorer does (the desktop folder, the document's folder,
// the document's image extractor, GetLocation and Extract) and writes the
// bitmap it gets as a PNG. Built as a 32-bit and as a 64-bit program: each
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
#include "PngFile.h"
#include <cstdio>

namespace {
const SIZE kThumbnailSize = { 256, 256 };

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

int WriteThumbnail(const std::wstring& document, const std::wstring& png)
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

    BITMAP bm = {};
    GetObjectW(hBitmap, sizeof(bm), &bm);
    DeleteFileW(png.c_str());
    bool bSaved = testsupport::SaveBitmapAsPng(hBitmap, png);
    DeleteObject(hBitmap);
    if (!bSaved) {
        SayLine(L"demo_thumbnail: cannot write " + png);
        return 2;
    }
    SayLine(L"thumbnail of " + document + L" (" + ClientBits() + L" client): " + std::to_wstring(bm.bmWidth) + L" x " +
            std::to_wstring(bm.bmHeight) + L" pixels, written to " + png);
    return 0;
}
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        SayLine(L"usage: demo_thumbnail DOCUMENT PNG");
        return 1;
    }
    return WriteThumbnail(argv[1], argv[2]);
}
