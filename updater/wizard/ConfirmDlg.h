// CConfirmDlg: the updater's yes/no question, laid out like CErrorDlg.
#pragma once
#include "MessageDlg.h"

class CConfirmDlg : public CMessageDlg {
public:
    CConfirmDlg(const CString& strTitle, const CString& strContent);
    ~CConfirmDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    CButton m_btnYes;
    CButton m_btnNo;

    DECLARE_MESSAGE_MAP()
};

// Asks a yes/no question; true only for Yes.
bool ShowConfirmDialog(const CString& strTitle, const CString& strContent);
