#include "WizardButtons.h"
#include "resource.h"

void DisableWizardNext(CWnd* pSheet)
{
    if (!pSheet) return;
    CWnd* pNext = pSheet->GetDlgItem(ID_WIZNEXT);
    if (!pNext) return;
    HWND hFocus = ::GetFocus();
    pNext->EnableWindow(FALSE);
    if (hFocus && hFocus != pNext->m_hWnd && ::GetFocus() == hFocus) return;
    if (CWnd* pCancel = pSheet->GetDlgItem(IDCANCEL)) pCancel->SetFocus();
}
