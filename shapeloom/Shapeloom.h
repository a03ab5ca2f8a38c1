// Shapeloom: the rendering library of Quillora documents (".qlx").
#pragma once
#include <windows.h>

// The library's .def exports the preview call under the Microsoft compiler's
// decorated name; hosts import it through an import library made from a .def.
#ifdef SHAPELOOM_BUILD
#define SHAPELOOM_API
#else
#define SHAPELOOM_API __declspec(dllimport)
#endif

// The document's preview picture as a new bitmap that the caller owns, or
// null when no preview can be made. The caller must have started GDI+.
SHAPELOOM_API HBITMAP GetPreviewBitmapFromFile(const wchar_t* pszPath);

// How many previews were asked for so far, and the path of the last request
// (cut to nCapacity characters); lets a host check what it passed on.
extern "C" SHAPELOOM_API int ShapeloomLastRequest(wchar_t* pszPath, int nCapacity);
