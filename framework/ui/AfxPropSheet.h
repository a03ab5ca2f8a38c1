// CPropertySheet and CPropertyPage over the system's property sheet
// (PropertySheetW). The sheet's header record is m_psh and each page's record
// m_psp, so that derived classes set their flags and handles directly; the
// sheet copies the page records when it runs.
#pragma once
#include "AfxDialog.h"
#include "AfxString.h"
#include <commctrl.h>
#include <prsht.h>
#include <vector>

class CPropertySheet;

class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);

    PROPSHEETPAGEW m_psp;
    // Wizard97 header texts; the sheet sets PSP_USEHEADERTITLE and
    // PSP_USEHEADERSUBTITLE for those that are not empty.
    CString m_strHeaderTitle;
    CString m_strHeaderSubTitle;

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

protected:
    LRESULT WindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam) override;
    static INT_PTR CALLBACK PageDialogProc(HWND hWnd, UINT nMessage, WPARAM wParam, LPARAM lParam);

private:
    CString m_strCaption;
    friend class CPropertySheet;
};

class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(const wchar_t* pszCaption = nullptr, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);

    void AddPage(CPropertyPage* pPage);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int nPage) const;
    // The page whose window is shown, or null (also before the sheet runs).
    CPropertyPage* GetActivePage() const;
    void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
    void SetWizardButtons(DWORD dwFlags) { PostMessage(PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(dwFlags)); }

    // Runs the sheet modally; it returns when the sheet has closed.
    virtual INT_PTR DoModal();
    // Runs once the system has built the sheet and its first page.
    virtual BOOL OnInitDialog();
    // Ends the modal run as the Cancel button would, without asking anyone.
    void EndDialog(int nEndID);

    PROPSHEETHEADERW m_psh;

protected:
    LRESULT WindowProc(UINT nMessage, WPARAM wParam, LPARAM lParam) override;
    static int CALLBACK SheetCallback(HWND hWnd, UINT nMessage, LPARAM lParam);

    std::vector<CPropertyPage*> m_pages;
    CString m_strCaption;
    CWnd* m_pParentWnd;
    bool m_bEnding = false;
    CString m_strTitle;          // the title last given by the program
    int m_nChangingPage = 0;     // inside the system's handling of a page change
};
