// CErrorDlg: the updater's error message, a bold title over a picture strip,
// the message below it and one OK button.
#pragma once
#include "AfxUi.h"
#include "TransparentStatic.h"

class CErrorDlg : public CDialog {
public:
    CErrorDlg(const CString& strTitle, const CString& strContent, int nContentFontHeight);
    ~CErrorDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    CString m_strTitle;
    CString m_strContent;
    CFont m_fontTitle;
    CFont m_fontContent;
    int m_nContentFontHeight;
    CButton m_btnOK;
    CTransparentStatic m_stcTitle;
    CStatic m_stcContent;

    DECLARE_MESSAGE_MAP()
};

// The fonts of both message dialogs.
void CreateMessageTitleFont(CFont& font);
void CreateMessageContentFont(CFont& font, int nHeight);
