// CErrorDlg: the updater's error message, with one OK button.
#pragma once
#include "MessageDlg.h"

class CErrorDlg : public CMessageDlg {
public:
    CErrorDlg(const CString& strTitle, const CString& strContent, int nContentFontHeight);
    ~CErrorDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    CButton m_btnOK;

    DECLARE_MESSAGE_MAP()
};

// Shows a modal error dialog owned by the wizard sheet.
void ShowErrorDialog(const CString& strTitle, const CString& strContent, int nContentFontHeight);
