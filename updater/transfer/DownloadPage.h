// CDownloadPage: the third wizard page. The first time it is shown it starts
// the download of every file of the update on a worker thread, with the
// progress of the current file and of the whole download.
#pragma once
#include "AfxUi.h"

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

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    // Starts the download worker; the worker is added here.
    void StartDownloadWorker();

    DECLARE_MESSAGE_MAP()
};
