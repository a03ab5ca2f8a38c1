// CAboutDlg: the about box, opened from the wizard's system menu.
#pragma once
#include "AfxUi.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    CFont m_fontLanguage;
    DECLARE_MESSAGE_MAP()
};
