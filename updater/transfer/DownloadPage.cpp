#include "DownloadPage.h"
#include "ResString.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CDownloadPage, CPropertyPage)
END_MESSAGE_MAP()

CDownloadPage::CDownloadPage()
    : CPropertyPage(IDD_DOWNLOAD)
{
    m_strHeaderTitle = LoadResString(IDS_DOWNLOAD_TITLE);
    m_strHeaderSubTitle = LoadResString(IDS_DOWNLOAD_SUBTITLE);
}

CDownloadPage::~CDownloadPage() = default;

void CDownloadPage::DoDataExchange(CDataExchange* pDX)
{
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_FILE_CAPTION, m_stcFileCaption);
    DDX_Control(pDX, IDC_FILE_PROGRESS, m_prgFile);
    DDX_Control(pDX, IDC_FILE_PERCENT, m_stcFilePercent);
    DDX_Control(pDX, IDC_TOTAL_CAPTION, m_stcTotalCaption);
    DDX_Control(pDX, IDC_TOTAL_PROGRESS, m_prgTotal);
    DDX_Control(pDX, IDC_TOTAL_PERCENT, m_stcTotalPercent);
    DDX_Control(pDX, IDC_DOWNLOAD_CONTENT, m_stcContent);
}

BOOL CDownloadPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    if (CWnd* pSheet = GetParent()) {
        if (CWnd* pNext = pSheet->GetDlgItem(ID_WIZNEXT)) pNext->EnableWindow(FALSE);
    }
    m_stcContent.SetWindowText(LoadResString(IDS_DOWNLOAD_CONTENT));
    CString strConnecting = LoadResString(IDS_CONNECTING);
    m_stcFileCaption.SetWindowText(strConnecting);
    m_stcTotalCaption.SetWindowText(strConnecting);
    m_prgFile.SetRange(0, 100);
    m_prgTotal.SetRange(0, 100);
    m_stcFilePercent.SetWindowText(L"0%");
    m_stcTotalPercent.SetWindowText(L"0%");
    StartDownloadWorker();
    return TRUE;
}

void CDownloadPage::StartDownloadWorker()
{
}
