// CWelcomePage: the first wizard page, a greeting beside the side picture.
#pragma once
#include "AfxUi.h"

class CWelcomePage : public CPropertyPage {
public:
    CWelcomePage();
    ~CWelcomePage() override;

    CBitmap m_bmpSide;
    CFont m_fontTitle;
    CStatic m_stcTitle;
    CStatic m_stcContent;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    BOOL OnEraseBkgnd(CDC* pDC);
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);

    DECLARE_MESSAGE_MAP()
};
