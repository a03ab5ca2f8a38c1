// One wizard at a time per install folder: a second wizard would empty the
// staging folder under the first one's download.
#pragma once
#include "AfxHandle.h"
#include "AfxString.h"

class CSingleWizard {
public:
    // Claims the install folder for this process's wizard, for as long as
    // the object lives.
    explicit CSingleWizard(const CString& strInstallFolder);
    CSingleWizard(const CSingleWizard&) = delete;
    CSingleWizard& operator=(const CSingleWizard&) = delete;

    // False when another wizard of the same install folder runs.
    bool IsFirst() const { return m_bFirst; }
    // Brings that other wizard's window to the front (waits a little for it
    // while it is still starting).
    void ShowRunningWizard() const;

private:
    CString m_strInstallFolder;
    CHandle m_hClaim;
    bool m_bFirst = false;
};
