// The rule for a document path handed to the thumbnail classes, the same for
// the extractor and the provider: a path of kDocumentPathCapacity characters
// or more is refused, never cut, since a cut path would name another file.
#pragma once
#include <windows.h>
#include <cstddef>

// Characters of a document path the thumbnail classes keep, the terminating
// NUL included: at most 499 of the path itself.
const size_t kDocumentPathCapacity = 500;

// S_OK with the path's length in *pnLength, or ERROR_FILENAME_EXCED_RANGE
// (as an HRESULT) for a path that does not fit. Reads no further than the
// capacity, however long the caller's string is.
HRESULT CheckDocumentPath(const wchar_t* pszPath, size_t* pnLength);
