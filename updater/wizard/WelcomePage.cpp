#include "WelcomePage.h"
#include "ResString.h"
#include "WizardFont.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CWelcomePage, CSidePicturePage)
END_MESSAGE_MAP()

CWelcomePage::CWelcomePage()
    : CSidePicturePage(IDD_WELCOME)
{
}

CWelcomePage::~CWelcomePage() = default;

void CWelcomePage::DoDataExchange(CDataExchange* pDX)
{
    CSidePicturePage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_WELCOME_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_WELCOME_CONTENT, m_stcContent);
}

BOOL CWelcomePage::OnInitDialog()
{
    CDialog::OnInitDialog();
    UseLanguageFont(this, m_fontLanguage);
    m_stcTitle.SetWindowText(LoadResString(IDS_WELCOME_TITLE));
    CreateWizardFont(m_fontTitle, L"Verdana Bold", 20, FW_BOLD, ANSI_CHARSET);
    m_stcTitle.SetFont(m_fontTitle, TRUE);
    m_stcContent.SetWindowText(LoadResString(IDS_WELCOME_CONTENT));
    return TRUE;
}
