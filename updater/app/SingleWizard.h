// One user of the staging folder at a time per install folder: the wizard
// or the background download. A second one would empty the staging folder
// under the first one's download.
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

// Held by a background download for as long as it runs, beside the wizard's
// claim (which it takes too), so that a wizard refused its claim can tell the
// user why. Taken before the claim, so a wizard never sees the claim alone.
class CBackgroundDownloadMark {
public:
    explicit CBackgroundDownloadMark(const CString& strInstallFolder);
    CBackgroundDownloadMark(const CBackgroundDownloadMark&) = delete;
    CBackgroundDownloadMark& operator=(const CBackgroundDownloadMark&) = delete;

private:
    CHandle m_hMark;
};

// True while a background download runs in the install folder.
bool IsBackgroundDownloadRunning(const CString& strInstallFolder);
