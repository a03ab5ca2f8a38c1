/*
 * Fills in the shared part of the message dialogs. The constructor only stores the texts, caption
 * ID and font height, because no window exists yet; OnInitDialog applies them once the base has
 * attached the controls.
 */
#include "MessageDlg.h"
#include "ResString.h"
#include "WizardFont.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CMessageDlg, CDialog)
END_MESSAGE_MAP()

CMessageDlg::CMessageDlg(UINT nIDTemplate, UINT nIDCaption, const CString& strTitle, const CString& strContent,
                         int nContentFontHeight)
    : CDialog(nIDTemplate), m_nIDCaption(nIDCaption), m_strTitle(strTitle), m_strContent(strContent),
      m_nContentFontHeight(nContentFontHeight)
{
}

CMessageDlg::~CMessageDlg() = default;

void CMessageDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_DLG_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_DLG_CONTENT, m_stcContent);
}

BOOL CMessageDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // Adjusts the controls that still use the dialog's font; title and content then get fonts of
    // their own.
    UseLanguageFont(this, m_fontLanguage);
    SetWindowText(LoadResString(m_nIDCaption));
    m_stcTitle.SetWindowText(m_strTitle);
    m_stcContent.SetWindowText(m_strContent);
    // The controls only borrow the font handles, so the fonts are members that live as long as the
    // dialog.
    CreateWizardFont(m_fontTitle, L"Verdana", 18, FW_BOLD);
    m_stcTitle.SetFont(m_fontTitle, TRUE);
    CreateWizardFont(m_fontContent, L"Verdana", m_nContentFontHeight, FW_DONTCARE);
    m_stcContent.SetFont(m_fontContent, TRUE);
    return TRUE;
}
