/*
 * Fills the about box from string resources when it opens: once the base class has set up the
 * window, OnInitDialog sets the caption, texts and button label and applies the language font.
 */
#include "AboutDlg.h"
#include "ResString.h"
#include "WizardFont.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg()
    : CDialog(IDD_ABOUTBOX)
{
}

void CAboutDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
}

BOOL CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetWindowText(LoadResString(IDS_ABOUT_CAPTION));
    // A control absent from the template is passed over, so a template may omit it.
    if (CWnd* pVersion = GetDlgItem(IDC_ABOUT_VERSION)) pVersion->SetWindowText(LoadResString(IDS_ABOUT_VERSION));
    if (CWnd* pPurpose = GetDlgItem(IDC_ABOUT_PURPOSE)) pPurpose->SetWindowText(LoadResString(IDS_ABOUT_PURPOSE));
    if (CWnd* pOK = GetDlgItem(IDOK)) pOK->SetWindowText(LoadResString(IDS_OK));
    UseLanguageFont(this, m_fontLanguage);
    return TRUE;
}
