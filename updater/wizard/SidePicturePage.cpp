/*
 * Paints the white page with its side picture and lets static texts show it through. OnEraseBkgnd
 * lays down the background, and OnCtlColor then hands those controls the hollow brush so that they
 * do not cover it.
 */
#include "SidePicturePage.h"
#include "HollowBrush.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CSidePicturePage, CPropertyPage)
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

namespace {
// The part of the picture that is copied, in pixels; it is not scaled to the page.
const int kSideWidth = 164;
const int kSideHeight = 314;

// Static controls other than trackbars are drawn straight on the white page.
bool DrawsOnPage(CWnd* pControl, UINT nCtlColor)
{
    return nCtlColor == CTLCOLOR_STATIC && !HasWindowClass(pControl, L"msctls_trackbar32");
}
}

CSidePicturePage::CSidePicturePage(UINT nIDTemplate)
    : CPropertyPage(nIDTemplate)
{
    // PSP_HIDEHEADER is also what CMainWnd tests to leave its header band unpainted on these
    // pages.
    m_psp.dwFlags |= PSP_HIDEHEADER | PSP_USETITLE;
    m_bmpSide.LoadBitmap(IDB_SIDE);
}

CSidePicturePage::~CSidePicturePage() = default;

BOOL CSidePicturePage::OnEraseBkgnd(CDC* pDC)
{
    RECT rcClient;
    GetClientRect(&rcClient);
    pDC->FillSolidRect(&rcClient, RGB(255, 255, 255));

    CDC dcMemory;
    if (m_bmpSide.GetSafeHandle() && dcMemory.CreateCompatibleDC(pDC)) {
        HGDIOBJ hOld = dcMemory.SelectObject(&m_bmpSide);
        pDC->BitBlt(0, 0, kSideWidth, kSideHeight, &dcMemory, 0, 0, SRCCOPY);
        dcMemory.SelectObject(hOld);
        dcMemory.DeleteDC();
    }
    // TRUE tells Windows that the background is done, so it does not erase over the picture.
    return TRUE;
}

HBRUSH CSidePicturePage::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    if (!DrawsOnPage(pWnd, nCtlColor)) return CPropertyPage::OnCtlColor(pDC, pWnd, nCtlColor);
    pDC->SetBkMode(TRANSPARENT);
    return g_brHollow;
}

bool HasWindowClass(CWnd* pControl, const wchar_t* pszClass)
{
    wchar_t szClass[256] = {};
    // A null control or a failed class lookup counts as no match.
    if (!pControl || !GetClassNameW(pControl->m_hWnd, szClass, 255)) return false;
    return wcscmp(szClass, pszClass) == 0;
}
