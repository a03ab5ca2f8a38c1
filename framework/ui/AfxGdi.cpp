/*
 * Wraps GDI objects and device contexts and keeps one shared count of those the wrappers own.
 * Creation goes through Attach or CreateCompatibleDC, which mark the handle as owned and raise the
 * count; deleting or detaching an owned handle lowers it. Stock objects and borrowed contexts are
 * held unowned, so they leave the count alone and are not deleted here.
 */
#include "AfxGdi.h"
#include "AfxWnd.h"
#include "AfxApp.h"
#include <atomic>

namespace {
std::atomic<long> g_nGdiObjects{ 0 };
}

long AfxGetGdiObjectCount()
{
    return g_nGdiObjects.load();
}

BOOL CGdiObject::Attach(HGDIOBJ hObject)
{
    // A failed creation arrives here as null and leaves the object held so far in place.
    if (!hObject) return FALSE;
    DeleteObject();
    m_hObject = hObject;
    m_bOwned = true;
    ++g_nGdiObjects;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach()
{
    HGDIOBJ hObject = m_hObject;
    // Ownership passes to the caller, who must delete the object from now on.
    if (hObject && m_bOwned) --g_nGdiObjects;
    m_hObject = nullptr;
    m_bOwned = false;
    return hObject;
}

BOOL CGdiObject::CreateStockObject(int nIndex)
{
    DeleteObject();
    m_hObject = ::GetStockObject(nIndex);
    m_bOwned = false;
    return m_hObject != nullptr;
}

BOOL CGdiObject::DeleteObject()
{
    if (!m_hObject) return FALSE;
    BOOL bResult = TRUE;
    if (m_bOwned) {
        bResult = ::DeleteObject(m_hObject);
        // The count falls even if the system refuses the deletion, because the wrapper lets go of
        // the handle either way.
        --g_nGdiObjects;
    }
    m_hObject = nullptr;
    m_bOwned = false;
    return bResult;
}

int CGdiObject::GetObject(int nCount, LPVOID lpObject) const
{
    return m_hObject ? ::GetObjectW(m_hObject, nCount, lpObject) : 0;
}

BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                       BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                       BYTE nQuality, BYTE nPitchAndFamily, const wchar_t* pszFacename)
{
    return Attach(::CreateFontW(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic, bUnderline, cStrikeOut,
                                nCharSet, nOutPrecision, nClipPrecision, nQuality, nPitchAndFamily, pszFacename));
}

BOOL CBitmap::LoadBitmap(UINT nIDResource)
{
    return Attach(::LoadBitmapW(AfxGetResourceHandle(), MAKEINTRESOURCEW(nIDResource)));
}

BOOL CBrush::CreateSolidBrush(COLORREF crColor)
{
    return Attach(::CreateSolidBrush(crColor));
}

CDC::~CDC()
{
    if (m_bOwned) DeleteDC();
}

BOOL CDC::Attach(HDC hDC)
{
    // Unlike CGdiObject::Attach, this refuses to replace a context that is already held.
    if (!hDC || m_hDC) return FALSE;
    m_hDC = hDC;
    m_bOwned = false;
    return TRUE;
}

HDC CDC::Detach()
{
    HDC hDC = m_hDC;
    if (m_bOwned && hDC) --g_nGdiObjects;
    m_hDC = nullptr;
    m_bOwned = false;
    return hDC;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC)
{
    if (m_hDC) return FALSE;
    // Without a source the new context is compatible with the screen.
    m_hDC = ::CreateCompatibleDC(pDC ? pDC->m_hDC : nullptr);
    if (!m_hDC) return FALSE;
    m_bOwned = true;
    ++g_nGdiObjects;
    return TRUE;
}

BOOL CDC::DeleteDC()
{
    // A borrowed context is refused and stays attached; its owner must release it.
    if (!m_hDC || !m_bOwned) return FALSE;
    BOOL bResult = ::DeleteDC(m_hDC);
    --g_nGdiObjects;
    m_hDC = nullptr;
    m_bOwned = false;
    return bResult;
}

BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop)
{
    return ::BitBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC ? pSrcDC->m_hDC : nullptr, xSrc, ySrc, dwRop);
}

void CDC::FillSolidRect(const RECT* pRect, COLORREF crColor)
{
    // An opaque empty text run fills with the background colour and needs no brush.
    COLORREF crOld = ::SetBkColor(m_hDC, crColor);
    ::ExtTextOutW(m_hDC, 0, 0, ETO_OPAQUE, pRect, nullptr, 0, nullptr);
    ::SetBkColor(m_hDC, crOld);
}

int CDC::DrawText(const wchar_t* pszText, int nCount, LPRECT lpRect, UINT nFormat)
{
    return ::DrawTextW(m_hDC, pszText, nCount, lpRect, nFormat);
}

CPaintDC::CPaintDC(CWnd* pWnd)
    : m_hWnd(pWnd->m_hWnd)
{
    // Attached as borrowed, since a paint context must end with EndPaint and not DeleteDC.
    Attach(::BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC()
{
    // Lets go of the handle first, so the base destructor finds nothing after EndPaint.
    Detach();
    ::EndPaint(m_hWnd, &m_ps);
}

CClientDC::CClientDC(CWnd* pWnd)
    : m_hWnd(pWnd->m_hWnd)
{
    // Borrowed as well: the destructor gives it back with ReleaseDC, using the window handle saved
    // at construction.
    Attach(::GetDC(m_hWnd));
}

CClientDC::~CClientDC()
{
    ::ReleaseDC(m_hWnd, Detach());
}
