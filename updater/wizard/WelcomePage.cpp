#include "WelcomePage.h"
#include "HollowBrush.h"
#include "ResString.h"
#include "SidePicturePage.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CWelcomePage, CPropertyPage)
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CWelcomePage::CWelcomePage()
    : CPropertyPage(IDD_WELCOME)
{
    m_psp.dwFlags |= PSP_HIDEHEADER | PSP_USETITLE;
    m_bmpSide.LoadBitmap(IDB_SIDE);
}

CWelcomePage::~CWelcomePage() = default;

void CWelcomePage::DoDataExchange(CDataExchange* pDX)
{
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_WELCOME_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_WELCOME_CONTENT, m_stcContent);
}

BOOL CWelcomePage::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_stcTitle.SetWindowText(LoadResString(IDS_WELCOME_TITLE));
    m_fontTitle.DeleteObject();
    m_fontTitle.CreateFont(20, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Verdana Bold");
    m_stcTitle.SetFont(m_fontTitle, TRUE);
    m_stcContent.SetWindowText(LoadResString(IDS_WELCOME_CONTENT));
    return TRUE;
}

BOOL CWelcomePage::OnEraseBkgnd(CDC* pDC)
{
    return EraseWithSidePicture(*this, pDC, m_bmpSide);
}

HBRUSH CWelcomePage::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    if (!DrawsOnPage(pWnd, nCtlColor)) return CPropertyPage::OnCtlColor(pDC, pWnd, nCtlColor);
    pDC->SetBkMode(TRANSPARENT);
    return g_brHollow;
}
