// CSidePicturePage: what the welcome and finish pages share: a page without
// the header band, white, with the tall side picture at its left edge and
// its texts drawn straight on it, without a background of their own.
#pragma once
#include "AfxUi.h"

class CSidePicturePage : public CPropertyPage {
public:
    explicit CSidePicturePage(UINT nIDTemplate);
    ~CSidePicturePage() override;

    CBitmap m_bmpSide;
    // The dialog font in the face of the language, where it needs its own.
    CFont m_fontLanguage;

protected:
    // Fills the page white and copies the side picture to its top-left corner.
    BOOL OnEraseBkgnd(CDC* pDC);
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);

    DECLARE_MESSAGE_MAP()
};

// True when the control's window class is exactly pszClass.
bool HasWindowClass(CWnd* pControl, const wchar_t* pszClass);
