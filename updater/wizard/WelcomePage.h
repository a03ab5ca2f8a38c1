// CWelcomePage: the first wizard page, a greeting beside the side picture.
#pragma once
#include "SidePicturePage.h"

class CWelcomePage : public CSidePicturePage {
public:
    CWelcomePage();
    ~CWelcomePage() override;

    CFont m_fontTitle;
    CStatic m_stcTitle;
    CStatic m_stcContent;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    DECLARE_MESSAGE_MAP()
};
