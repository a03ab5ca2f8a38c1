// A Quillora document of this renderer is a picture that GDI+ decodes (a PNG
// file with the extension ".qlx"): its preview is that picture, at its own
// size, on a white background.
#include "Shapeloom.h"
#include <objidl.h>
#include <gdiplus.h>
#include <string>

namespace {

// Guards the count and the path below, so that a reader gets the two from the same request.
CRITICAL_SECTION g_csRequests;
int g_nRequests = 0;
std::wstring g_strLastRequest;

void RecordRequest(const wchar_t* pszPath)
{
    EnterCriticalSection(&g_csRequests);
    ++g_nRequests;
    // A null path is stored as an empty one, since a wstring cannot be assigned from null.
    g_strLastRequest = pszPath ? pszPath : L"";
    LeaveCriticalSection(&g_csRequests);
}

} // namespace

HBITMAP GetPreviewBitmapFromFile(const wchar_t* pszPath)
{
    // Recorded before the checks, so requests that yield no picture count too.
    RecordRequest(pszPath);
    if (!pszPath || !*pszPath) return nullptr;
    Gdiplus::GpBitmap* pBitmap = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromFile(pszPath, &pBitmap) != Gdiplus::Ok || !pBitmap) return nullptr;
    HBITMAP hBitmap = nullptr;
    // The colour is opaque white and shows through transparent pixels. The new bitmap does not
    // depend on the GDI+ image, which is disposed of either way.
    if (Gdiplus::DllExports::GdipCreateHBITMAPFromBitmap(pBitmap, &hBitmap, 0xFFFFFFFF) != Gdiplus::Ok)
        hBitmap = nullptr;
    Gdiplus::DllExports::GdipDisposeImage(pBitmap);
    return hBitmap;
}

int ShapeloomLastRequest(wchar_t* pszPath, int nCapacity)
{
    EnterCriticalSection(&g_csRequests);
    if (pszPath && nCapacity > 0) {
        // One place is kept for the terminating null: with a capacity of 5, a path of 9 characters
        // is cut to 4.
        size_t nCopy = g_strLastRequest.size() < static_cast<size_t>(nCapacity - 1) ? g_strLastRequest.size()
                                                                                    : static_cast<size_t>(nCapacity - 1);
        g_strLastRequest.copy(pszPath, nCopy);
        pszPath[nCopy] = L'\0';
    }
    int nRequests = g_nRequests;
    LeaveCriticalSection(&g_csRequests);
    return nRequests;
}

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        // Runs before the library's exports can be called, so they find the lock ready.
        InitializeCriticalSection(&g_csRequests);
    } else if (dwReason == DLL_PROCESS_DETACH) {
        DeleteCriticalSection(&g_csRequests);
    }
    return TRUE;
}
