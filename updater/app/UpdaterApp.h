// The application object of Updater. Every run happens inside InitInstance:
// "/check" answers through the exit code, "/download" stages an update
// without a window, "/install" puts a staged update in place, "/rollback"
// returns to the release before the last update, anything else opens the
// wizard.
#pragma once
#include "Afx.h"
#include "StagingDownload.h"
#include "UpdateCheck.h"

// The wizard started again by the elevation prompt: it writes itself.
extern const wchar_t kElevatedArgument[];

class CUpdaterApp : public CWinApp {
public:
    CUpdaterApp();

    BOOL InitInstance() override;
    int ExitInstance() override;

    void RunSilentCheck();
    void ResetUpdateFolder();

    int m_nCheckResult = 0;
    BOOL m_bCheckMode = FALSE;
    BOOL m_bInstallMode = FALSE;
    BOOL m_bDownloadMode = FALSE;
    int m_nDownloadResult = 0;
    BOOL m_bQuiet = FALSE;       // "/install /quiet", "/rollback /quiet"
    int m_nInstallResult = 0;
    // "/service", "/register-service", "/unregister-service".
    BOOL m_bServiceMode = FALSE;
    BOOL m_bRegisterMode = FALSE;
    BOOL m_bUnregisterMode = FALSE;
    int m_nServiceResult = 0;
    BOOL m_bRollbackMode = FALSE;
    BOOL m_bForce = FALSE;       // "/rollback /force"
    int m_nRollbackResult = 0;

protected:
    // What the silent runs tell as they go: nobody listens. A build of the
    // application for tests hands in its own.
    virtual ICheckObserver& SilentCheckObserver() { return m_quietCheck; }
    virtual IDownloadObserver& SilentDownloadObserver() { return m_quietDownload; }

private:
    void DecideMode();
    void RunRollback();
    void RunWizard();
    void RunDownload();
    void OfferElevation();
    // The runs of an install for all users, through the update service;
    // false when they are not for this install (the run goes on as ever).
    bool CheckThroughService();
    bool DownloadThroughService();
    bool InstallThroughService();

    ICheckObserver m_quietCheck;
    IDownloadObserver m_quietDownload;
};

CUpdaterApp* GetUpdaterApp();
