// CCheckPage: the second wizard page. The first time it is shown it starts
// the update check on a worker thread and shows its progress and outcome.
#pragma once
#include "AfxUi.h"

class CCheckPage : public CPropertyPage {
public:
    CCheckPage();
    ~CCheckPage() override;

    CWinThread* m_pCheckThread = nullptr;
    CStatic m_stcContent;
    CStatic m_stcStatus;
    CStatic m_stcFeaturesTitle;
    CStatic m_stcFeatures[5];

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Starts the check worker; the worker is added here.
    void StartCheckWorker();

    DECLARE_MESSAGE_MAP()
};
