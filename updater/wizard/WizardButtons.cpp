#include "WizardButtons.h"
#include "resource.h"

namespace {
// WM_NEXTDLGCTL moves the focus and the default-button look together, on the
// thread that owns the sheet.
void FocusButton(CWnd* pSheet, CWnd* pButton)
{
    ::SendMessageW(pSheet->m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(pButton->m_hWnd), TRUE);
}
}

void DisableWizardNext(CWnd* pSheet)
{
    if (!pSheet) return;
    CWnd* pNext = pSheet->GetDlgItem(ID_WIZNEXT);
    if (!pNext) return;
    pNext->EnableWindow(FALSE);
    if (CWnd* pCancel = pSheet->GetDlgItem(IDCANCEL)) FocusButton(pSheet, pCancel);
}

void EnableWizardNext(CWnd* pSheet)
{
    if (!pSheet) return;
    CWnd* pNext = pSheet->GetDlgItem(ID_WIZNEXT);
    if (!pNext) return;
    pNext->EnableWindow(TRUE);
    FocusButton(pSheet, pNext);
}
