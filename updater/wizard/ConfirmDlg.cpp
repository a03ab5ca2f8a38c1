/*
 * Asks a yes/no question in a modal dialog: CMessageDlg takes the title and content, and the OK
 * and Cancel buttons are relabelled Yes and No, so their standard ids carry the answer.
 */
#include "ConfirmDlg.h"
#include "ResString.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CConfirmDlg, CMessageDlg)
END_MESSAGE_MAP()

CConfirmDlg::CConfirmDlg(const CString& strTitle, const CString& strContent)
    : CMessageDlg(IDD_CONFIRM, IDS_CONFIRMATION, strTitle, strContent, 14)
{
}

CConfirmDlg::~CConfirmDlg() = default;

void CConfirmDlg::DoDataExchange(CDataExchange* pDX)
{
    CMessageDlg::DoDataExchange(pDX);
    DDX_Control(pDX, IDOK, m_btnYes);
    DDX_Control(pDX, IDCANCEL, m_btnNo);
}

BOOL CConfirmDlg::OnInitDialog()
{
    CMessageDlg::OnInitDialog();
    m_btnYes.SetWindowText(LoadResString(IDS_YES));
    m_btnNo.SetWindowText(LoadResString(IDS_NO));
    return TRUE;
}

bool ShowConfirmDialog(const CString& strTitle, const CString& strContent)
{
    CConfirmDlg dlg(strTitle, strContent);
    // Any result but IDOK counts as No, including DoModal's own failure values.
    return dlg.DoModal() == IDOK;
}
