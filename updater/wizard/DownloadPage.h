// CDownloadPage: the third wizard page. The first time it is shown it starts
// the download of every file of the update on a worker thread, with the
// progress of the current file and of the whole download.
#pragma once
#include "AfxUi.h"
#include <memory>
#include <mutex>

// Posted by the download worker to its page, which updates its own controls,
// so that the transfer never waits for a control to paint.
#define UM_SHOW_PROGRESS (WM_APP + 1)      // the latest report (see ReportProgress) is to be shown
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
    // The dialog font in the face of the language, where it needs its own.
    CFont m_fontLanguage;

    // From now on the worker touches neither this page nor the sheet, and
    // its transfers stop; returns once the worker has ended, its files
    // deleted, or after kDownloadStopMilliseconds. Safe to call more than once.
    void StopWorker();

    // Worker: the current file (its relative path) and percentages. At most
    // one UM_SHOW_PROGRESS waits in the page's queue; it shows the latest
    // report, so the page never falls behind the transfer however many
    // reports come.
    void ReportFile(const CString& strRelative);
    void ReportProgress(int nFilePercent, int nTotalPercent);

    CHandle m_hWorkerThread;
    std::shared_ptr<CWorkerLink> m_pWorkerLink;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void StartDownloadWorker();
    LRESULT OnShowProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    void ShowLatestReport();
    LRESULT OnDownloadComplete(WPARAM wParam, LPARAM lParam);
    LRESULT OnAskCredentials(WPARAM wParam, LPARAM lParam);

    // What the percentage texts and bars show now, and since when.
    int m_nShownFilePercent = 0;
    int m_nShownTotalPercent = 0;
    DWORD m_dwLastShown = 0;
    bool m_bShowDeferred = false;   // the timer shows the next report

    // The latest report, under m_reportMutex.
    std::mutex m_reportMutex;
    CString m_strReportedFile;
    bool m_bFileReported = false;
    int m_nReportedFilePercent = 0;
    int m_nReportedTotalPercent = 0;
    bool m_bReportPosted = false;
    void PostReportLocked();

    DECLARE_MESSAGE_MAP()
};

// The download worker; its parameter is the download page.
UINT DownloadThreadProc(LPVOID pParam);
