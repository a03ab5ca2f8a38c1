// CMessageDlg: what the updater's two message dialogs share: a bold title
// over a picture strip and the message below it, in the dialog's own fonts.
// CErrorDlg and CConfirmDlg add their buttons.
#pragma once
#include "AfxUi.h"
#include "TransparentStatic.h"

class CMessageDlg : public CDialog {
public:
    CMessageDlg(UINT nIDTemplate, UINT nIDCaption, const CString& strTitle, const CString& strContent,
                int nContentFontHeight);
    ~CMessageDlg() override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    UINT m_nIDCaption;
    CString m_strTitle;
    CString m_strContent;
    int m_nContentFontHeight;
    CFont m_fontTitle;
    CFont m_fontContent;
    CFont m_fontLanguage;
    CTransparentStatic m_stcTitle;
    CStatic m_stcContent;

    DECLARE_MESSAGE_MAP()
};
