#include "FinishPage.h"
#include "FolderTree.h"
#include "HollowBrush.h"
#include "MainWnd.h"
#include "ResString.h"
#include "Settings.h"
#include "SidePicturePage.h"
#include "StagedManifest.h"
#include "resource.h"

BEGIN_MESSAGE_MAP(CFinishPage, CPropertyPage)
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CFinishPage::CFinishPage()
    : CPropertyPage(IDD_FINISH)
{
    m_psp.dwFlags |= PSP_HIDEHEADER | PSP_USETITLE;
    m_bmpSide.LoadBitmap(IDB_SIDE);
}

CFinishPage::~CFinishPage() = default;

void CFinishPage::DoDataExchange(CDataExchange* pDX)
{
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_FINISH_CONTENT, m_stcContent);
    DDX_Control(pDX, IDC_FINISH_TITLE, m_stcTitle);
    DDX_Control(pDX, IDC_FINISH_TIP, m_stcTip);
}

BOOL CFinishPage::OnInitDialog()
{
    CDialog::OnInitDialog();
    HWND hSheet = AfxGetMainHwnd();
    if (hSheet) ::PostMessageW(hSheet, PSM_SETWIZBUTTONS, 0, PSWIZB_FINISH);

    if (m_bNothingToUpdate) {
        m_stcTitle.SetWindowText(L"");
        m_stcTip.SetWindowText(LoadResString(IDS_NOTHING_TO_UPDATE));
    } else {
        m_stcTitle.SetWindowText(LoadResString(IDS_FILES_DOWNLOADED));
        m_stcTip.SetWindowText(LoadResString(IDS_RESTART_QUILLORA));
        RecordPendingUpdate();
    }
    m_stcContent.SetWindowText(LoadResString(IDS_FINISH_CONTENT));

    m_fontTip.DeleteObject();
    m_fontTip.CreateFont(18, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                         CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Verdana Bold");
    m_stcTip.SetFont(m_fontTip, TRUE);
    return TRUE;
}

void CFinishPage::RecordPendingUpdate()
{
    auto* pSheet = static_cast<CMainWnd*>(AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr);
    CString strStaging = GetUpdateFolder();
    DeleteFileW(strStaging + L"\\updatelist.xml");
    DeleteFileW(strStaging + L"\\updatelist.xml.sig");
    if (!pSheet) return;
    // The deferred installation puts in place exactly the files recorded
    // here; without the record nothing is marked pending.
    MakeRealFolder(strStaging);
    MakeRealFolder(GetUpdateWorkFolder());
    StagedManifest manifest;
    manifest.strInstalledVersion = GetInstalledVersion();
    manifest.files = StagedFilesOf(pSheet->m_rootItem, strStaging);
    if (!WriteStagedManifest(GetStagedManifestPath(), manifest)) return;
    // "update-cache" first: "version" must never name a version whose files
    // are not waiting for the deferred installation.
    WriteSetting(L"update-cache", strStaging);
    if (ReadSetting(L"update-cache", L"") == strStaging) WriteSetting(L"version", pSheet->m_strNewVersion);
}

BOOL CFinishPage::OnEraseBkgnd(CDC* pDC)
{
    return EraseWithSidePicture(*this, pDC, m_bmpSide);
}

HBRUSH CFinishPage::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    if (!DrawsOnPage(pWnd, nCtlColor)) return CPropertyPage::OnCtlColor(pDC, pWnd, nCtlColor);
    pDC->SetBkMode(TRANSPARENT);
    return g_brHollow;
}
