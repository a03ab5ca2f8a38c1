/*
 * Builds the one-button message box from CMessageDlg: the base supplies the template's texts and
 * fonts, and this class adds the OK button and its translated label. Errors and notices differ
 * only in the caption ID handed to the constructor.
 */
#include "ErrorDlg.h"
#include "ResString.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CErrorDlg, CMessageDlg)
END_MESSAGE_MAP()

CErrorDlg::CErrorDlg(const CString& strTitle, const CString& strContent, int nContentFontHeight, UINT nIDCaption)
    : CMessageDlg(IDD_ERROR, nIDCaption, strTitle, strContent, nContentFontHeight)
{
}

CErrorDlg::~CErrorDlg() = default;

void CErrorDlg::DoDataExchange(CDataExchange* pDX)
{
    CMessageDlg::DoDataExchange(pDX);
    DDX_Control(pDX, IDOK, m_btnOK);
}

BOOL CErrorDlg::OnInitDialog()
{
    // The base call attaches m_btnOK through DoDataExchange, so the label can be set only after
    // it.
    CMessageDlg::OnInitDialog();
    m_btnOK.SetWindowText(LoadResString(IDS_OK));
    return TRUE;
}

void ShowErrorDialog(const CString& strTitle, const CString& strContent, int nContentFontHeight)
{
    CErrorDlg dlg(strTitle, strContent, nContentFontHeight);
    dlg.DoModal();
}

void ShowNoticeDialog(const CString& strTitle, const CString& strContent, int nContentFontHeight)
{
    // IDS_NOTICE replaces the default caption IDS_ERROR.
    CErrorDlg dlg(strTitle, strContent, nContentFontHeight, IDS_NOTICE);
    dlg.DoModal();
}
