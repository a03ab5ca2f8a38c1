// Writes a bitmap handle as a PNG file (through GDI+), for thumbnails that
// people look at.
#pragma once
#include <windows.h>
#include <string>

namespace testsupport {

bool SaveBitmapAsPng(HBITMAP hBitmap, const std::wstring& path);

} // namespace testsupport
