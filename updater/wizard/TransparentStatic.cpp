/*
 * Draws a static control's text over whatever lies behind it. OnPaint turns the window style into
 * DrawText flags and centres wrapped text itself by measuring it first.
 */
#include "TransparentStatic.h"

BEGIN_MESSAGE_MAP(CTransparentStatic, CStatic)
    ON_WM_PAINT()
END_MESSAGE_MAP()

UINT CTransparentStatic::TextFlagsForStyle(DWORD dwStyle)
{
    UINT nFlags = 0;
    if (dwStyle & SS_RIGHT) nFlags |= DT_RIGHT;
    else if (dwStyle & SS_CENTER) nFlags |= DT_CENTER;
    // Centred as a whole: a title too wide for one line wraps (DrawText
    // centres single lines only; OnPaint places the lines).
    if (dwStyle & SS_CENTERIMAGE) nFlags |= DT_VCENTER;
    if (dwStyle & SS_NOPREFIX) nFlags |= DT_NOPREFIX;
    switch (dwStyle & SS_ELLIPSISMASK) {
    case SS_ENDELLIPSIS: nFlags |= DT_END_ELLIPSIS; break;
    case SS_PATHELLIPSIS: nFlags |= DT_PATH_ELLIPSIS; break;
    case SS_WORDELLIPSIS: nFlags |= DT_WORD_ELLIPSIS; break;
    default: break;
    }
    // Ellipsis styles and the single-line types do not wrap.
    if (!(dwStyle & 0xC00C)) nFlags |= DT_WORDBREAK;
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
    UINT nFlags = TextFlagsForStyle(GetStyle());
    if ((nFlags & DT_VCENTER) && (nFlags & DT_WORDBREAK)) {
        RECT rcText = rcClient;
        // DT_CALCRECT only measures, and it changes the rectangle, hence the copy.
        dc.DrawText(strText, strText.GetLength(), &rcText, nFlags | DT_CALCRECT);
        const int nSpare = (rcClient.bottom - rcClient.top) - (rcText.bottom - rcText.top);
        // A client area 60 high with text 36 high leaves 24, so the text starts 12 lower. Text
        // that is too tall keeps starting at the top.
        if (nSpare > 0) rcClient.top += nSpare / 2;
    }
    dc.DrawText(strText, strText.GetLength(), &rcClient, nFlags);
    if (hOldFont) dc.SelectObject(hOldFont);
}
