// CErrorDlg: the updater's error message, with one OK button; a notice (of
// the administrator's policy) is the same dialog under its own caption.
#pragma once
#include "MessageDlg.h"
#include "resource.h"

class CErrorDlg : public CMessageDlg {
public:
    CErrorDlg(const CString& strTitle, const CString& strContent, int nContentFontHeight, UINT nIDCaption = IDS_ERROR);
    ~CErrorDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    CButton m_btnOK;

    DECLARE_MESSAGE_MAP()
};

// Shows a modal error dialog owned by the wizard sheet.
void ShowErrorDialog(const CString& strTitle, const CString& strContent, int nContentFontHeight);
// The same for a notice that is no error (updates turned off by a policy),
// captioned "Notice".
void ShowNoticeDialog(const CString& strTitle, const CString& strContent, int nContentFontHeight);
