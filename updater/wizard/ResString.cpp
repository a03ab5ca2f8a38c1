#include "ResString.h"
#include "AfxApp.h"
#include "ConfirmDlg.h"
#include "ErrorDlg.h"

CString LoadResString(UINT nID)
{
    CString str;
    str.LoadString(nID, AfxGetResourceHandle());
    return str;
}

void ShowErrorDialog(const CString& strTitle, const CString& strContent, int nContentFontHeight)
{
    CErrorDlg dlg(strTitle, strContent, nContentFontHeight);
    dlg.DoModal();
}

bool ShowConfirmDialog(const CString& strTitle, const CString& strContent)
{
    CConfirmDlg dlg(strTitle, strContent);
    return dlg.DoModal() == IDOK;
}
