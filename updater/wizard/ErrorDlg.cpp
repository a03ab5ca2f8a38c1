#include "ErrorDlg.h"
#include "ResString.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CErrorDlg, CDialog)
END_MESSAGE_MAP()

void CreateMessageTitleFont(CFont& font)
{
    font.DeleteObject();
    font.CreateFont(18, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Verdana");
}

void CreateMessageContentFont(CFont& font, int nHeight)
{
    font.DeleteObject();
    font.CreateFont(nHeight, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Verdana");
}

CErrorDlg::CErrorDlg(const CString& strTitle, const CString& strContent, int nContentFontHeight)
    : CDialog(IDD_ERROR), m_strTitle(strTitle), m_strContent(strContent), m_nContentFontHeight(nContentFontHeight)
{
}

CErrorDlg::~CErrorDlg() = default;

void CErrorDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDOK, m_btnOK);
    DDX_Control(pDX, IDC_DLG_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_DLG_CONTENT, m_stcContent);
}

BOOL CErrorDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowText(LoadResString(IDS_ERROR));
    m_stcTitle.SetWindowText(m_strTitle);
    m_stcContent.SetWindowText(m_strContent);
    m_btnOK.SetWindowText(LoadResString(IDS_OK));

    CreateMessageTitleFont(m_fontTitle);
    m_stcTitle.SetFont(m_fontTitle, TRUE);
    CreateMessageContentFont(m_fontContent, m_nContentFontHeight);
    m_stcContent.SetFont(m_fontContent, TRUE);
    return TRUE;
}
