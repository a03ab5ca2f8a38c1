#include "AfxPropSheet.h"
#include "AfxApp.h"

namespace {
// The sheet whose PropertySheetW call is running on this thread; the system's
// callback carries no context of its own.
thread_local CPropertySheet* t_pStartingSheet = nullptr;
// Posted to the sheet by its callback; runs OnInitDialog.
const UINT kInitSheetMessage = RegisterWindowMessageW(L"QuilloraFrameworkInitSheet");
}

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption)
    : CDialog(nIDTemplate)
{
    m_psp = {};
    m_psp.dwSize = sizeof(m_psp);
    m_psp.hInstance = AfxGetResourceHandle();
    m_psp.pszTemplate = MAKEINTRESOURCEW(nIDTemplate);
    m_psp.pfnDlgProc = &CPropertyPage::PageDialogProc;
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    if (nIDCaption) {
        m_strCaption.LoadString(nIDCaption, AfxGetResourceHandle());
        m_psp.dwFlags |= PSP_USETITLE;
    }
}

BOOL CPropertyPage::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // OK and Cancel belong to the sheet; a page never ends itself.
    WORD wId = LOWORD(wParam);
    if (wId == IDOK || wId == IDCANCEL) return CWnd::OnCommand(wParam, lParam);
    return CDialog::OnCommand(wParam, lParam);
}

INT_PTR CALLBACK CPropertyPage::PageDialogProc(HWND hWnd, UINT nMessage, WPARAM, LPARAM lParam)
{
    if (nMessage != WM_INITDIALOG) return FALSE;
    // lParam is the sheet's copy of the page record; its lParam is the page.
    auto* pRecord = reinterpret_cast<PROPSHEETPAGEW*>(lParam);
    auto* pPage = pRecord ? reinterpret_cast<CPropertyPage*>(pRecord->lParam) : nullptr;
    if (!pPage || !pPage->BindDialogWindow(hWnd)) return TRUE;
    return pPage->OnInitDialog();
}

LRESULT CPropertyPage::WindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    // The sheet may subclass a page after creating it (a Wizard97 page
    // without header gets its white background that way); once the page is
    // shown, its own message map goes first again.
    if (nMessage == WM_SHOWWINDOW && wParam && !m_bHookedInFront) HookInFront();
    return CDialog::WindowProc(nMessage, wParam, lParam);
}

CPropertySheet::CPropertySheet(const wchar_t* pszCaption, CWnd* pParentWnd, UINT iSelectPage)
    : m_strCaption(pszCaption), m_pParentWnd(pParentWnd)
{
    m_psh = {};
    m_psh.dwSize = sizeof(m_psh);
    m_psh.hInstance = AfxGetResourceHandle();
    m_psh.nStartPage = iSelectPage;
}

void CPropertySheet::AddPage(CPropertyPage* pPage)
{
    if (pPage) m_pages.push_back(pPage);
}

CPropertyPage* CPropertySheet::GetPage(int nPage) const
{
    return nPage >= 0 && nPage < GetPageCount() ? m_pages[static_cast<size_t>(nPage)] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const
{
    if (!m_hWnd) return nullptr;
    HWND hPage = reinterpret_cast<HWND>(SendMessage(PSM_GETCURRENTPAGEHWND));
    if (!hPage) return nullptr;
    for (CPropertyPage* pPage : m_pages) {
        if (pPage->m_hWnd == hPage) return pPage;
    }
    return nullptr;
}

INT_PTR CPropertySheet::DoModal()
{
    std::vector<PROPSHEETPAGEW> records;
    for (CPropertyPage* pPage : m_pages) {
        PROPSHEETPAGEW record = pPage->m_psp;
        // A page that asks for its title without having one keeps the
        // sheet's own title: the system would show an empty (or no) text.
        if ((record.dwFlags & PSP_USETITLE) && !record.pszTitle) {
            if (pPage->m_strCaption.IsEmpty()) record.dwFlags &= ~static_cast<DWORD>(PSP_USETITLE);
            else record.pszTitle = pPage->m_strCaption;
        }
        if (!pPage->m_strHeaderTitle.IsEmpty()) {
            record.dwFlags |= PSP_USEHEADERTITLE;
            record.pszHeaderTitle = pPage->m_strHeaderTitle;
        }
        if (!pPage->m_strHeaderSubTitle.IsEmpty()) {
            record.dwFlags |= PSP_USEHEADERSUBTITLE;
            record.pszHeaderSubTitle = pPage->m_strHeaderSubTitle;
        }
        records.push_back(record);
    }
    m_psh.dwFlags |= PSH_PROPSHEETPAGE | PSH_USECALLBACK;
    m_psh.dwFlags &= ~static_cast<DWORD>(PSH_MODELESS);
    m_psh.nPages = static_cast<UINT>(records.size());
    m_psh.ppsp = records.data();
    m_psh.pfnCallback = &CPropertySheet::SheetCallback;
    HWND hOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    m_psh.hwndParent = hOwner && IsWindow(hOwner) ? hOwner : nullptr;
    m_psh.pszCaption = m_strCaption;
    m_bEnding = false;

    CPropertySheet* pPrevious = t_pStartingSheet;
    t_pStartingSheet = this;
    INT_PTR nResult = PropertySheetW(&m_psh);
    t_pStartingSheet = pPrevious;
    if (m_hWnd) UnsubclassWindow();   // normally gone with WM_NCDESTROY already
    m_psh.ppsp = nullptr;
    m_psh.nPages = 0;
    return nResult;
}

int CALLBACK CPropertySheet::SheetCallback(HWND hWnd, UINT nMessage, LPARAM)
{
    if (nMessage != PSCB_INITIALIZED) return 0;
    CPropertySheet* pSheet = t_pStartingSheet;
    t_pStartingSheet = nullptr;   // a nested sheet must not take this one's place
    // OnInitDialog runs once the system has finished building the sheet
    // (it still sets the title and shows the first page after this call).
    if (pSheet && pSheet->SubclassWindow(hWnd)) ::PostMessageW(hWnd, kInitSheetMessage, 0, 0);
    return 0;
}

BOOL CPropertySheet::OnInitDialog()
{
    return TRUE;
}

void CPropertySheet::EndDialog(int)
{
    if (!m_hWnd) return;
    m_bEnding = true;
    SendMessage(PSM_PRESSBUTTON, PSBTN_CANCEL);
}

namespace {
// Messages with which the system changes the page shown.
bool ChangesPage(UINT nMessage, WPARAM wParam)
{
    if (nMessage == PSM_SETCURSEL || nMessage == PSM_SETCURSELID || nMessage == PSM_PRESSBUTTON) return true;
    if (nMessage != WM_COMMAND) return false;
    WORD wId = LOWORD(wParam);
    return wId == 0x3023 || wId == 0x3024 || wId == 0x3025;   // the wizard's Back, Next and Finish
}
}

LRESULT CPropertySheet::WindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam)
{
    // While the sheet ends itself, its own Cancel path must not be taken for a
    // user's Cancel again.
    if (m_bEnding && nMessage == WM_COMMAND && LOWORD(wParam) == IDCANCEL) return DefWindowProc(nMessage, wParam, lParam);
    if (nMessage == kInitSheetMessage) return OnInitDialog();
    // The title that the program gives the sheet stays when pages change:
    // some versions of the system put the sheet's original caption back.
    if (nMessage == WM_SETTEXT && m_nChangingPage == 0 && lParam) m_strTitle = reinterpret_cast<const wchar_t*>(lParam);
    if (!ChangesPage(nMessage, wParam)) return CWnd::WindowProc(nMessage, wParam, lParam);

    ++m_nChangingPage;
    LRESULT lResult = CWnd::WindowProc(nMessage, wParam, lParam);
    --m_nChangingPage;
    if (m_nChangingPage == 0 && m_hWnd && !m_strTitle.IsEmpty()) {
        CString strShown;
        GetWindowText(strShown);
        if (strShown != m_strTitle) ::SetWindowTextW(m_hWnd, m_strTitle);
    }
    return lResult;
}
