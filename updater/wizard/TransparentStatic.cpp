#include "TransparentStatic.h"

BEGIN_MESSAGE_MAP(CTransparentStatic, CStatic)
    ON_WM_PAINT()
END_MESSAGE_MAP()

UINT CTransparentStatic::TextFlagsForStyle(DWORD dwStyle)
{
    UINT nFlags = 0;
    if (dwStyle & SS_RIGHT) nFlags |= DT_RIGHT;
    else if (dwStyle & SS_CENTER) nFlags |= DT_CENTER;
    if (dwStyle & SS_CENTERIMAGE) nFlags |= DT_VCENTER | DT_SINGLELINE;
    if (dwStyle & SS_NOPREFIX) nFlags |= DT_NOPREFIX;
    switch (dwStyle & SS_ELLIPSISMASK) {
    case SS_ENDELLIPSIS: nFlags |= DT_END_ELLIPSIS; break;
    case SS_PATHELLIPSIS: nFlags |= DT_PATH_ELLIPSIS; break;
    case SS_WORDELLIPSIS: nFlags |= DT_WORD_ELLIPSIS; break;
    default: break;
    }
    // Ellipsis styles, SS_CENTERIMAGE and the single-line types do not wrap.
    if (!(dwStyle & 0xC20C)) nFlags |= DT_WORDBREAK;
    return nFlags;
}

namespace {
// A one-line text wider than the control (a long title, a translation) is
// wrapped, still centred vertically, rather than cut off.
UINT FitSingleLine(CDC& dc, const CString& strText, RECT& rc, UINT nFlags)
{
    if (!(nFlags & DT_SINGLELINE)) return nFlags;
    RECT rcLine = rc;
    dc.DrawText(strText, strText.GetLength(), &rcLine, nFlags | DT_CALCRECT);
    if (rcLine.right - rcLine.left <= rc.right - rc.left) return nFlags;
    const UINT nWrapped = (nFlags & ~(DT_SINGLELINE | DT_VCENTER)) | DT_WORDBREAK;
    RECT rcWrapped = rc;
    dc.DrawText(strText, strText.GetLength(), &rcWrapped, nWrapped | DT_CALCRECT);
    const int nSpare = (rc.bottom - rc.top) - (rcWrapped.bottom - rcWrapped.top);
    if (nSpare > 0) rc.top += nSpare / 2;
    return nWrapped;
}
}

void CTransparentStatic::PreSubclassWindow()
{
    ModifyStyleEx(0, WS_EX_TRANSPARENT);
}

void CTransparentStatic::OnPaint()
{
    CPaintDC dc(this);
    RECT rcClient;
    GetClientRect(&rcClient);
    CString strText;
    GetWindowText(strText);

    HFONT hFont = GetFont();
    HGDIOBJ hOldFont = hFont ? dc.SelectObject(hFont) : nullptr;
    dc.SetBkMode(TRANSPARENT);
    const UINT nFlags = FitSingleLine(dc, strText, rcClient, TextFlagsForStyle(GetStyle()));
    dc.DrawText(strText, strText.GetLength(), &rcClient, nFlags);
    if (hOldFont) dc.SelectObject(hOldFont);
}
