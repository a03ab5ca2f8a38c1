/*
 * Runs the wizard's frame: the constructor assembles the pages, OnInitDialog dresses the window,
 * and the paint handlers draw a header picture behind the texts of pages that have a header.
 * Workers report failures as window messages, so the error dialogs run on the thread that owns the
 * sheet. Cancel, the system menu's Close and those failures all end in ConfirmAndClose, where
 * m_bCloseWithoutConfirm decides whether the user is asked first. The destructor stops both
 * workers before the shared members go.
 */
#include "MainWnd.h"
#include "AboutDlg.h"
#include "ConfirmDlg.h"
#include "DiagnosticLog.h"
#include "ErrorDlg.h"
#include "ResString.h"
#include "SidePicturePage.h"
#include "WizardFont.h"
#include "resource.h"

CBrush g_brHollow;

// A failed list and a failed download share one handler and so show the same error; an untrusted
// list has its own title.
BEGIN_MESSAGE_MAP(CMainWnd, CPropertySheet)
    ON_WM_ERASEBKGND()
    ON_WM_CTLCOLOR()
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_MESSAGE(UM_CONNECT_FAILED, &CMainWnd::OnConnectFailed)
    ON_MESSAGE(UM_DOWNLOAD_FAILED, &CMainWnd::OnDownloadFailed)
    ON_MESSAGE(UM_LIST_FAILED, &CMainWnd::OnDownloadFailed)
    ON_MESSAGE(UM_LIST_UNTRUSTED, &CMainWnd::OnListUntrusted)
END_MESSAGE_MAP()

CMainWnd::CMainWnd()
    : CPropertySheet(nullptr, nullptr)
{
    m_rootItem.m_nType = ItemTypeUpdate;
    SetWizardMode();
    // The order of these calls is the order in which the wizard shows the pages.
    AddPage(&m_pageWelcome);
    AddPage(&m_pageCheck);
    AddPage(&m_pageDownload);
    AddPage(&m_pageFinish);
    m_psh.dwFlags |= PSH_WIZARD97 | PSH_WATERMARK | PSH_USEHBMWATERMARK | PSH_HEADER | PSH_USEHBMHEADER;

    m_hIcon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    if (m_bmpHeader.LoadBitmap(IDB_HEADER)) {
        // The system draws neither picture: the header band is painted here
        // and the welcome and finish pages paint their own.
        m_psh.hbmWatermark = nullptr;
        m_psh.hbmHeader = nullptr;
        m_psh.dwFlags &= ~static_cast<DWORD>(PSH_HASHELP);
        m_psh.hInstance = AfxGetResourceHandle();
        // Both help flags are cleared so that no Help button appears. The loop finds the pages
        // added above, so it has to come after the AddPage calls.
        for (CPropertyPage* pPage : m_pages) pPage->m_psp.dwFlags &= ~static_cast<DWORD>(PSP_HASHELP);
    }
}

// The icon comes from LoadIcon, which shares it; it is not destroyed.
CMainWnd::~CMainWnd()
{
    // Before any member goes: a worker still running must not reach the
    // item tree or the pages while they are being destroyed.
    m_pageDownload.StopWorker();
    // Both workers are stopped here, in the destructor's body, because the members are destroyed
    // only after the body ends.
    m_pageCheck.StopWorker();
}

BOOL CMainWnd::OnInitDialog()
{
    BOOL bResult = CPropertySheet::OnInitDialog();
    SetWindowText(LoadResString(IDS_WINDOW_TITLE));
    // Gives the sheet the system menu that is extended below and a minimise box; OnPaint has a
    // branch for the minimised window.
    ModifyStyle(0, WS_SYSMENU | WS_MINIMIZEBOX);

    if (HMENU hSysMenu = GetSystemMenu(FALSE)) {
        CString strAboutMenu = LoadResString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            AppendMenuW(hSysMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(hSysMenu, MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }
    SetIcon(m_hIcon, TRUE);
    // The same icon handle serves as the large icon (TRUE) and the small one (FALSE).
    SetIcon(m_hIcon, FALSE);

    if (CWnd* pBack = GetDlgItem(ID_WIZBACK)) {
        pBack->ShowWindow(SW_HIDE);
        pBack->EnableWindow(FALSE);
    }
    if (CWnd* pNext = GetDlgItem(ID_WIZNEXT)) pNext->SetWindowText(LoadResString(IDS_NEXT));
    if (CWnd* pFinish = GetDlgItem(ID_WIZFINISH)) pFinish->SetWindowText(LoadResString(IDS_FINISH));
    if (CWnd* pCancel = GetDlgItem(IDCANCEL)) pCancel->SetWindowText(LoadResString(IDS_CANCEL));

    // Goes through the child windows that exist now; the footer is created afterwards and gets its
    // font in CreateFooter.
    UseLanguageFont(this, m_fontLanguage);
    CreateFooter();
    ShowWindow(SW_SHOWNORMAL);
    SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return bResult;
}

void CMainWnd::CreateFooter()
{
    RECT rcClient;
    GetClientRect(&rcClient);
    // A strip 150 wide and 15 high at the lower left. In a client area 400 high it reaches from
    // 370 to 385.
    RECT rcFooter = { rcClient.left + 10, rcClient.bottom - 30, rcClient.left + 160, rcClient.bottom - 15 };
    m_stcFooter.Create(L"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, rcFooter, this, 0);
    m_stcFooter.SetWindowText(LoadResString(IDS_FOOTER));

    CreateWizardFont(m_fontFooter, L"Verdana", 13, FW_DONTCARE);
    m_stcFooter.SetFont(m_fontFooter, TRUE);
}

// Null stands for "no header band" as well as "no active page". Pages built on CSidePicturePage
// set PSP_HIDEHEADER, so the band is neither painted nor made transparent for them.
CPropertyPage* CMainWnd::ActivePageWithHeader() const
{
    CPropertyPage* pPage = GetActivePage();
    if (!pPage || (pPage->m_psp.dwFlags & PSP_HIDEHEADER)) return nullptr;
    return pPage;
}

BOOL CMainWnd::OnEraseBkgnd(CDC* pDC)
{
    BOOL bResult = CPropertySheet::OnEraseBkgnd(pDC);
    // The base erases first; the picture then replaces its background in the band.
    PaintHeaderBand(pDC, SRCCOPY);
    return bResult;
}

// Copies the header picture from the client area's top-left corner with the given raster
// operation: SRCCOPY when erasing, SRCAND after painting. It draws nothing if the active page has
// no header or the divider is not found.
void CMainWnd::PaintHeaderBand(CDC* pDC, DWORD dwRop)
{
    if (!ActivePageWithHeader()) return;
    CWnd* pDivider = GetDlgItem(IDC_WIZARD_HEADER_DIVIDER);
    if (!pDivider) return;

    // The band ends one pixel above the divider under the header.
    RECT rcBand, rcDivider;
    GetClientRect(&rcBand);
    pDivider->GetWindowRect(&rcDivider);
    ScreenToClient(&rcDivider);
    rcBand.bottom = rcDivider.top - 1;

    CDC dcMemory;
    if (!dcMemory.CreateCompatibleDC(pDC)) return;
    HGDIOBJ hOld = dcMemory.SelectObject(&m_bmpHeader);
    pDC->BitBlt(0, 0, rcBand.right - rcBand.left, rcBand.bottom - rcBand.top, &dcMemory, 0, 0, dwRop);
    // A bitmap can be selected into only one device context at a time, so it is released here for
    // the next paint.
    dcMemory.SelectObject(hOld);
    dcMemory.DeleteDC();
}

// Makes buttons and static texts inside the header band transparent, so that the picture shows
// behind them. Everything else keeps the brush of the base class, which is asked first so that its
// text colours are set too.
HBRUSH CMainWnd::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor)
{
    HBRUSH hbrBase = CPropertySheet::OnCtlColor(pDC, pWnd, nCtlColor);
    if (GetPageCount() == 0 || !ActivePageWithHeader()) return hbrBase;
    CWnd* pDivider = GetDlgItem(IDC_WIZARD_HEADER_DIVIDER);
    if (!pDivider || !pWnd) return hbrBase;

    RECT rcDivider, rcControl;
    pDivider->GetWindowRect(&rcDivider);
    ScreenToClient(&rcDivider);
    pWnd->GetWindowRect(&rcControl);
    ScreenToClient(&rcControl);
    // Both rectangles are in client coordinates by now. With the divider's bottom at 60, a control
    // starting at 59 counts as in the header and one starting at 60 does not.
    if (rcControl.top >= rcDivider.bottom) return hbrBase;

    if (nCtlColor == CTLCOLOR_BTN) {
        pDC->SetBkMode(TRANSPARENT);
        return g_brHollow;
    }
    if (nCtlColor == CTLCOLOR_STATIC) {
        // The base brush for this control and kind is hbrBase already.
        if (HasWindowClass(pWnd, L"msctls_trackbar32")) return hbrBase;
        pDC->SetBkMode(TRANSPARENT);
        return g_brHollow;
    }
    return hbrBase;
}

void CMainWnd::OnPaint()
{
    if (!IsIconic()) {
        CPropertySheet::OnPaint();
        // Some versions of the property sheet fill the header band with the
        // window colour while painting, over what OnEraseBkgnd drew. ANDing
        // the picture in turns that white into the picture and keeps the dark
        // header texts; where the band shows the picture already, nothing
        // changes.
        CClientDC dc(this);
        // Drawn through a client DC after the base has finished, since its own paint cycle has
        // already validated the update region.
        PaintHeaderBand(&dc, SRCAND);
        return;
    }
    // CPaintDC has to be created even for the icon: it validates the window, and without it
    // WM_PAINT would keep coming.
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT rc;
    GetClientRect(&rc);
    // Centres the icon, rounding an odd remainder up: a client width of 37 and an icon width of 32
    // give (37 - 32 + 1) / 2 = 3.
    int x = (rc.right - rc.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (rc.bottom - rc.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

void CMainWnd::OnSysCommand(UINT nID, LPARAM lParam)
{
    // Windows uses the low four bits of a system command itself, so they are masked off: 0x0013
    // compares as 0x0010. IDM_ABOUTBOX must therefore have these bits clear, or it would never
    // match.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else if (nID == SC_CLOSE) {
        ConfirmAndClose();
    } else {
        CPropertySheet::OnSysCommand(nID, lParam);
    }
}

BOOL CMainWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // Catches Cancel, and Escape, which arrives as the same command, before the property sheet can
    // close itself. TRUE marks the command as handled even when the user chooses to stay.
    if (LOWORD(wParam) == IDCANCEL) {
        ConfirmAndClose();
        return TRUE;
    }
    return CPropertySheet::OnCommand(wParam, lParam);
}

void CMainWnd::ConfirmAndClose()
{
    // The flag is tested first, so the question is not shown at all once it is set. Callers that
    // have already told or asked the user set it before calling.
    if (!m_bCloseWithoutConfirm &&
        !ShowConfirmDialog(LoadResString(IDS_CANCEL_TITLE), LoadResString(IDS_CANCEL_QUESTION)))
        return;
    EndDialog(0);
}

void CMainWnd::ReportFailureAndClose(UINT nIDTitle, UINT nIDText)
{
    LogLine(L"wizard: shows the error \"" + LoadEnglishString(nIDTitle) + L"\"");
    // Modal, so the wizard stays open behind the error until the user dismisses it.
    ShowErrorDialog(LoadResString(nIDTitle), LoadResString(nIDText), 14);
    // Must be set before ConfirmAndClose, or the user would be asked whether to cancel a wizard
    // that has already failed.
    m_bCloseWithoutConfirm = true;
    ConfirmAndClose();
}

LRESULT CMainWnd::OnConnectFailed(WPARAM, LPARAM)
{
    ReportFailureAndClose(IDS_CONNECT_FAILED_TITLE, IDS_CONNECT_FAILED_TEXT);
    return 0;
}

LRESULT CMainWnd::OnDownloadFailed(WPARAM, LPARAM)
{
    ReportFailureAndClose(IDS_DOWNLOAD_FAILED_TITLE, IDS_DOWNLOAD_FAILED_TEXT);
    return 0;
}

LRESULT CMainWnd::OnListUntrusted(WPARAM, LPARAM)
{
    // The download failure's text says what to do: try again later, or ask support.
    ReportFailureAndClose(IDS_LIST_UNTRUSTED, IDS_DOWNLOAD_FAILED_TEXT);
    return 0;
}
