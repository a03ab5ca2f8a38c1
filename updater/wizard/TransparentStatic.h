// CTransparentStatic: a static control that draws its text without painting
// a background, so that a picture behind it stays visible.
#pragma once
#include "AfxUi.h"

class CTransparentStatic : public CStatic {
public:
    // DrawText flags that give the look of a static control of this style.
    static UINT TextFlagsForStyle(DWORD dwStyle);

protected:
    // Painted after the siblings beneath it, so that their pixels show
    // between the letters.
    void PreSubclassWindow() override;
    void OnPaint();
    DECLARE_MESSAGE_MAP()
};
