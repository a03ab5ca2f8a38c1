#include "ConfirmDlg.h"
#include "ErrorDlg.h"
#include "ResString.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CConfirmDlg, CDialog)
END_MESSAGE_MAP()

CConfirmDlg::CConfirmDlg(const CString& strTitle, const CString& strContent)
    : CDialog(IDD_CONFIRM), m_strTitle(strTitle), m_strContent(strContent)
{
}

CConfirmDlg::~CConfirmDlg() = default;

void CConfirmDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_DLG_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_DLG_CONTENT, m_stcContent);
    DDX_Control(pDX, IDOK, m_btnYes);
    DDX_Control(pDX, IDCANCEL, m_btnNo);
}

BOOL CConfirmDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowText(LoadResString(IDS_CONFIRMATION));
    m_stcTitle.SetWindowText(m_strTitle);
    m_stcContent.SetWindowText(m_strContent);
    m_btnYes.SetWindowText(LoadResString(IDS_YES));
    m_btnNo.SetWindowText(LoadResString(IDS_NO));

    CreateMessageTitleFont(m_fontTitle);
    m_stcTitle.SetFont(m_fontTitle, TRUE);
    CreateMessageContentFont(m_fontContent, 14);
    m_stcContent.SetFont(m_fontContent, TRUE);
    return TRUE;
}
