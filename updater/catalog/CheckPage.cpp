#include "CheckPage.h"
#include "ResString.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CCheckPage, CPropertyPage)
END_MESSAGE_MAP()

CCheckPage::CCheckPage()
    : CPropertyPage(IDD_CHECK)
{
    m_strHeaderTitle = LoadResString(IDS_CHECK_TITLE);
    m_strHeaderSubTitle = LoadResString(IDS_CHECK_SUBTITLE);
}

CCheckPage::~CCheckPage() = default;

void CCheckPage::DoDataExchange(CDataExchange* pDX)
{
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CHECK_STATUS, m_stcStatus);
    DDX_Control(pDX, IDC_CHECK_CONTENT, m_stcContent);
    DDX_Control(pDX, IDC_FEATURES_TITLE, m_stcFeaturesTitle);
    const int nFeatureIds[5] = { IDC_FEATURE1, IDC_FEATURE2, IDC_FEATURE3, IDC_FEATURE4, IDC_FEATURE5 };
    for (int i = 0; i < 5; ++i) DDX_Control(pDX, nFeatureIds[i], m_stcFeatures[i]);
}

BOOL CCheckPage::OnInitDialog()
{
    CDialog::OnInitDialog();
    StartCheckWorker();
    if (CWnd* pSheet = GetParent()) {
        if (CWnd* pNext = pSheet->GetDlgItem(ID_WIZNEXT)) pNext->EnableWindow(FALSE);
    }
    m_stcContent.SetWindowText(LoadResString(IDS_CHECK_CONTENT));
    m_stcStatus.SetWindowText(LoadResString(IDS_CONNECTING));
    m_stcFeaturesTitle.ShowWindow(SW_HIDE);
    for (CStatic& stcFeature : m_stcFeatures) stcFeature.ShowWindow(SW_HIDE);
    return TRUE;
}

void CCheckPage::StartCheckWorker()
{
}
