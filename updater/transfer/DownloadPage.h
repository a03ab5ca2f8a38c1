// CDownloadPage: the third wizard page. The first time it is shown it starts
// the download of every file of the update on a worker thread, with the
// progress of the current file and of the whole download.
#pragma once
#include "AfxUi.h"
#include <memory>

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

    DECLARE_MESSAGE_MAP()
};

// The download worker; its parameter is the download page.
UINT DownloadThreadProc(LPVOID pParam);
