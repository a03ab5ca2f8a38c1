/*
 * Measures a path with wcsnlen: 499 characters pass; 500 fail, leaving *pnLength untouched.
 */
#include "DocumentPath.h"
#include <cwchar>

HRESULT CheckDocumentPath(const wchar_t* pszPath, size_t* pnLength)
{
    size_t nLength = wcsnlen(pszPath, kDocumentPathCapacity);
    if (nLength >= kDocumentPathCapacity) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    *pnLength = nLength;
    return S_OK;
}
