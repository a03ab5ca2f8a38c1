// CDownloadPage: the third wizard page. The first time it is shown it starts
// the download of every file of the update on a worker thread, with the
// progress of the current file and of the whole download.
#pragma once
#include "AfxUi.h"
#include <memory>

// Posted by the download worker to its page, which updates its own controls,
// so that the transfer never waits for a control to paint.
#define UM_SHOW_PROGRESS (WM_APP + 1)      // wParam: file percentage, lParam: total percentage
#define UM_DOWNLOAD_COMPLETE (WM_APP + 2)  // every file has arrived

class CDownloadPage : public CPropertyPage {
public:
    CDownloadPage();
    ~CDownloadPage() override;

    CWinThread* m_pThread = nullptr;
    CStatic m_stcFileCaption;       // 1015
    CProgressCtrl m_prgFile;        // 1016
    CStatic m_stcFilePercent;       // 1017
    CStatic m_stcTotalCaption;      // 1018
    CProgressCtrl m_prgTotal;       // 1019
    CStatic m_stcTotalPercent;      // 1020
    CStatic m_stcContent;           // 1021

    // From now on the worker touches neither this page nor the sheet, and
    // its transfer in progress stops. Safe to call more than once.
    void StopWorker();

    CHandle m_hWorkerThread;
    std::shared_ptr<CWorkerLink> m_pWorkerLink;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void StartDownloadWorker();
    LRESULT OnShowProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnDownloadComplete(WPARAM wParam, LPARAM lParam);
    LRESULT OnAskCredentials(WPARAM wParam, LPARAM lParam);

    // What the percentage texts and bars show now.
    int m_nShownFilePercent = 0;
    int m_nShownTotalPercent = 0;

    DECLARE_MESSAGE_MAP()
};

// The download worker; its parameter is the download page.
UINT DownloadThreadProc(LPVOID pParam);
