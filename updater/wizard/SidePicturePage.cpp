#include "SidePicturePage.h"

namespace {
const int kSideWidth = 164;
const int kSideHeight = 314;
}

BOOL EraseWithSidePicture(CWnd& page, CDC* pDC, CBitmap& bmpSide)
{
    RECT rcClient;
    page.GetClientRect(&rcClient);
    pDC->FillSolidRect(&rcClient, RGB(255, 255, 255));

    CDC dcMemory;
    if (bmpSide.GetSafeHandle() && dcMemory.CreateCompatibleDC(pDC)) {
        HGDIOBJ hOld = dcMemory.SelectObject(&bmpSide);
        pDC->BitBlt(0, 0, kSideWidth, kSideHeight, &dcMemory, 0, 0, SRCCOPY);
        dcMemory.SelectObject(hOld);
        dcMemory.DeleteDC();
    }
    return TRUE;
}

bool HasWindowClass(CWnd* pControl, const wchar_t* pszClass)
{
    wchar_t szClass[256] = {};
    if (!pControl || !GetClassNameW(pControl->m_hWnd, szClass, 255)) return false;
    return wcscmp(szClass, pszClass) == 0;
}

bool DrawsOnPage(CWnd* pControl, UINT nCtlColor)
{
    return nCtlColor == CTLCOLOR_STATIC && !HasWindowClass(pControl, L"msctls_trackbar32");
}
