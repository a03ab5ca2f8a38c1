// CCheckPage: the second wizard page. The first time it is shown it starts
// the update check (CUpdateCheck) on a worker thread, shows the progress the
// worker posts to it and turns the outcome into the page's texts or the
// sheet's error.
#pragma once
#include "AfxUi.h"
#include <memory>
#include <vector>

// Posted by the check worker to its page, which updates its own controls.
#define UM_CHECK_STATUS (WM_APP + 4)   // wParam: the status text's string id
#define UM_CHECK_DOT (WM_APP + 5)      // one more dot after the status text
#define UM_CHECK_DONE (WM_APP + 6)     // wParam: the CheckOutcome

class CCheckPage : public CPropertyPage {
public:
    CCheckPage();
    ~CCheckPage() override;

    CWinThread* m_pCheckThread = nullptr;
    CStatic m_stcContent;
    CStatic m_stcStatus;
    CStatic m_stcFeaturesTitle;
    CStatic m_stcFeatures[5];

    // From now on the worker touches neither this page nor the sheet, and
    // its transfer in progress stops. Safe to call more than once.
    void StopWorker();
    void ShowCheckResult(bool bFound, const CString& strVersion, const std::vector<CString>* pFeatures);
    void ShowHeldAtLine();

    CHandle m_hWorkerThread;
    std::shared_ptr<CWorkerLink> m_pWorkerLink;
    // The feature lines of the list, handed over by the worker under the link.
    std::vector<CString> m_features;
    // The dialog font in the face of the language, where it needs its own.
    CFont m_fontLanguage;
    // "MAJOR.MINOR" when the update on offer needs a newer Windows.
    CString m_strNeedsWindows;
    // The release line ("1.1") the policy holds this install to, when the
    // server offers a newer one and the line has nothing newer.
    CString m_strHeldAtLine;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void StartCheckWorker();
    LRESULT OnAskCredentials(WPARAM wParam, LPARAM lParam);
    LRESULT OnCheckStatus(WPARAM wParam, LPARAM lParam);
    LRESULT OnCheckDot(WPARAM wParam, LPARAM lParam);
    LRESULT OnCheckDone(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

// The check worker; its parameter is the check page.
UINT CheckThreadProc(LPVOID pParam);
