/*
 * Creates static and button controls by passing the system's window class name to CreateEx, with
 * no extended style.
 */
#include <windows.h>
#include <commctrl.h>
#include "AfxControls.h"

BOOL CStatic::Create(const wchar_t* pszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID)
{
    return CreateEx(0, L"STATIC", pszText, dwStyle, rect, pParentWnd, nID);
}

BOOL CButton::Create(const wchar_t* pszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID)
{
    return CreateEx(0, L"BUTTON", pszCaption, dwStyle, rect, pParentWnd, nID);
}
