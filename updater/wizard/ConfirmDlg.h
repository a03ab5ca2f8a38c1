// CConfirmDlg: the updater's yes/no question, laid out like CErrorDlg.
#pragma once
#include "AfxUi.h"
#include "TransparentStatic.h"

class CConfirmDlg : public CDialog {
public:
    CConfirmDlg(const CString& strTitle, const CString& strContent);
    ~CConfirmDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    CString m_strTitle;
    CString m_strContent;
    CFont m_fontTitle;
    CFont m_fontContent;
    CTransparentStatic m_stcTitle;
    CStatic m_stcContent;
    CButton m_btnYes;
    CButton m_btnNo;

    DECLARE_MESSAGE_MAP()
};
