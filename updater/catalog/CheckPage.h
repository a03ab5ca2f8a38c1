// CCheckPage: the second wizard page. The first time it is shown it starts
// the update check on a worker thread and shows its progress and outcome.
#pragma once
#include "AfxUi.h"
#include <memory>
#include <vector>

class CCheckPage : public CPropertyPage {
public:
    CCheckPage();
    ~CCheckPage() override;

    CWinThread* m_pCheckThread = nullptr;
    CStatic m_stcContent;
    CStatic m_stcStatus;
    CStatic m_stcFeaturesTitle;
    CStatic m_stcFeatures[5];

    // Starts the check worker for this page (also for a page without a
    // window: the silent check). The worker's thread handle stays valid in
    // m_hWorkerThread after the thread object has deleted itself.
    void StartCheckWorker();
    // From now on the worker touches neither this page nor the sheet, and
    // its transfer in progress stops. Safe to call more than once.
    void StopWorker();
    void ShowCheckResult(bool bFound, const CString& strVersion, const std::vector<CString>* pFeatures);

    CHandle m_hWorkerThread;
    std::shared_ptr<CWorkerLink> m_pWorkerLink;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    LRESULT OnAskCredentials(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

// The check worker; its parameter is the check page.
UINT CheckThreadProc(LPVOID pParam);
