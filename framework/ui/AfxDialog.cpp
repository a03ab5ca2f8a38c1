/*
 * Runs modal dialogs and ties each dialog window to its CDialog object. DoModal passes the object
 * through the dialog manager to DialogProc, which binds the window at WM_INITDIALOG and calls
 * OnInitDialog; that in turn runs DoDataExchange to bind the controls.
 */
#include "AfxDialog.h"
#include "AfxApp.h"

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    // A bound control is skipped, so UpdateData can run repeatedly.
    if (rControl.m_hWnd || !pDX->m_pDlgWnd) return;
    rControl.SubclassDlgItem(static_cast<UINT>(nIDC), pDX->m_pDlgWnd);
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd)
{
}

INT_PTR CDialog::DoModal()
{
    HWND hOwner = m_pParentWnd ? m_pParentWnd->m_hWnd : AfxGetMainHwnd();
    if (hOwner && !IsWindow(hOwner)) hOwner = nullptr;
    return DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), hOwner, &CDialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

BOOL CDialog::BindDialogWindow(HWND hWnd)
{
    // The dialog manager's own procedure stays below ours, so Default gives
    // the dialog's standard handling.
    return SubclassWindow(hWnd);
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT nMessage, WPARAM, LPARAM lParam)
{
    // Other messages reach the object through the subclassed window, so nothing is handled here.
    if (nMessage != WM_INITDIALOG) return FALSE;
    auto* pDialog = reinterpret_cast<CDialog*>(lParam);
    if (!pDialog || !pDialog->BindDialogWindow(hWnd)) return TRUE;
    return pDialog->OnInitDialog();
}

BOOL CDialog::OnInitDialog()
{
    // Binds the controls, so an override must call this base method before it uses them.
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*)
{
}

void CDialog::OnOK()
{
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int nResult)
{
    ::EndDialog(m_hWnd, nResult);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return CWnd::OnCommand(wParam, lParam);
    }
}
