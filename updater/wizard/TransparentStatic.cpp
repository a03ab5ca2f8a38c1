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
    dc.DrawText(strText, strText.GetLength(), &rcClient, TextFlagsForStyle(GetStyle()));
    if (hOldFont) dc.SelectObject(hOldFont);
}
