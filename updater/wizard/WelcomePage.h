// CWelcomePage: the first wizard page, a greeting beside the side picture,
// and the way back to the release before the last update.
#pragma once
#include "SidePicturePage.h"

class CWelcomePage : public CSidePicturePage {
public:
    CWelcomePage();
    ~CWelcomePage() override;

    CFont m_fontTitle;
    CStatic m_stcTitle;
    CStatic m_stcContent;
    // "Return to version X", shown while the last update's rollback set
    // exists.
    CButton m_btnRollback;
    CString m_strRollbackVersion;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OfferRollback();

    DECLARE_MESSAGE_MAP()
};
