// What the welcome and finish pages share: a white page with the tall side
// picture at its left edge, and page texts without a background of their own.
#pragma once
#include "AfxUi.h"

// Fills the page white and copies the side picture to its top-left corner.
BOOL EraseWithSidePicture(CWnd& page, CDC* pDC, CBitmap& bmpSide);
// Static controls other than trackbars are drawn straight on the white page.
bool DrawsOnPage(CWnd* pControl, UINT nCtlColor);
// True when the control's window class is exactly pszClass.
bool HasWindowClass(CWnd* pControl, const wchar_t* pszClass);
