// demo_thumbnail DOCUMENT PNG: asks the registered thumbnail extension for
// the thumbnail of a ".qlx" document the way the shell does (the extension's
// "shellex" entry, then the class through the COM runtime) and writes the
// bitmap it gets as a PNG.
//
// Exit codes: 0 written; 1 wrong arguments; 2 the extension is not
// registered or a call failed (the message names the call and its result).
#include "DemoConsole.h"
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shobjidl.h>
#include "PngFile.h"
#include <cstdio>

namespace {
const wchar_t kExtractorEntry[] = L".qlx\\shellex\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";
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

bool ReadExtractorClass(CLSID& clsid)
{
    wchar_t szText[64] = {};
    DWORD cb = sizeof(szText);
    if (RegGetValueW(HKEY_CLASSES_ROOT, kExtractorEntry, nullptr, RRF_RT_REG_SZ, nullptr, szText, &cb) != ERROR_SUCCESS) {
        return false;
    }
    return SUCCEEDED(CLSIDFromString(szText, &clsid));
}

int WriteThumbnail(const std::wstring& document, const std::wstring& png)
{
    CComApartment apartment;
    if (FAILED(apartment.Result())) return Fail(L"CoInitializeEx", apartment.Result());
    CLSID clsid = GUID_NULL;
    if (!ReadExtractorClass(clsid)) {
        SayLine(std::wstring(L"demo_thumbnail: no thumbnail extension is registered for .qlx (HKCR\\") + kExtractorEntry + L")");
        return 2;
    }

    CComRef<IPersistFile> file;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile, file.Out());
    if (FAILED(hr)) return Fail(L"CoCreateInstance of the extractor", hr);
    if (FAILED(hr = file->Load(document.c_str(), STGM_READ))) return Fail(L"IPersistFile::Load", hr);
    CComRef<IExtractImage> image;
    if (FAILED(hr = file->QueryInterface(IID_IExtractImage, image.Out()))) return Fail(L"QueryInterface(IExtractImage)", hr);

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
    SayLine(L"thumbnail of " + document + L": " + std::to_wstring(bm.bmWidth) + L" x " + std::to_wstring(bm.bmHeight) +
            L" pixels, written to " + png);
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
