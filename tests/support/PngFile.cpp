/*
 * Saves a bitmap handle as a PNG file through GDI+, which is started and shut down within the one
 * call.
 */
#include "PngFile.h"
#include <objidl.h>
#include <gdiplus.h>

namespace testsupport {

namespace {
const CLSID kPngEncoder = { 0x557CF406, 0x1A04, 0x11D3, { 0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E } };
}

bool SaveBitmapAsPng(HBITMAP hBitmap, const std::wstring& path)
{
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return false;
    bool bSaved = false;
    Gdiplus::GpBitmap* pBitmap = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(hBitmap, nullptr, &pBitmap) == Gdiplus::Ok) {
        bSaved = Gdiplus::DllExports::GdipSaveImageToFile(pBitmap, path.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
        // The image must go before GdiplusShutdown, since GDI+ objects may not be used or freed
        // after it.
        Gdiplus::DllExports::GdipDisposeImage(pBitmap);
    }
    Gdiplus::GdiplusShutdown(token);
    return bSaved;
}

} // namespace testsupport
