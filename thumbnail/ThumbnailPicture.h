// The thumbnail of a document: Shapeloom's picture of it as a 32-bit DIB
// section that fits into the size asked for, the aspect kept and never
// enlarged. The extractor and the provider both hand out this picture.
#pragma once
#include <windows.h>

// A picture of more pixels than this (64 megapixels: 256 MiB at 32 bits) is
// refused before any scaling.
const ULONGLONG kMaxPicturePixels = 64ull * 1024 * 1024;

// The size of a thumbnail of a picture of sizePicture within sizeBox.
SIZE FitThumbnail(SIZE sizePicture, SIZE sizeBox);

// Renders the document and scales its picture down into sizeBox. S_OK with
// the caller's new bitmap in *phBitmap and whether the picture has real
// transparency in *pbHasAlpha (its colours then in the renderer's own form,
// premultiplied or not); E_INVALIDARG
// for an empty box; E_FAIL when the renderer makes no picture or one beyond
// the pixel limit; E_OUTOFMEMORY when the thumbnail cannot be made.
HRESULT MakeThumbnail(const wchar_t* pszPath, SIZE sizeBox, HBITMAP* phBitmap, bool* pbHasAlpha);
