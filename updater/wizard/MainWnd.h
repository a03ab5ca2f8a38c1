// CMainWnd: the updater's window, a Wizard97 property sheet with the
// welcome, check, download and finish pages. It owns what the pages and
// their workers share, paints its header band and footer, asks before the
// wizard is cancelled and turns the workers' failure messages into errors.
#pragma once
#include "AfxUi.h"
#include "CheckPage.h"
#include "DownloadPage.h"
#include "FinishPage.h"
#include "HollowBrush.h"
#include "UpdateItem.h"
#include "UpdateList.h"
#include "WelcomePage.h"
#include "WorkerMessages.h"
#include <atomic>

class CMainWnd : public CPropertySheet {
public:
    CMainWnd();
    ~CMainWnd() override;

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void ConfirmAndClose();

    CBitmap m_bmpHeader;
    HICON m_hIcon = nullptr;
    CStatic m_stcFooter;
    CFont m_fontFooter;
    // The sheet's font in the face of the language, where it needs its own.
    CFont m_fontLanguage;
    CWelcomePage m_pageWelcome;
    CCheckPage m_pageCheck;
    CDownloadPage m_pageDownload;
    CFinishPage m_pageFinish;
    CString m_strNewVersion;
    UpdateItem m_rootItem;
    std::vector<ListedRemoval> m_removals;   // installed files that left the release
    bool m_bListSigned = false;              // the check verified the list's signature
    CString m_strFilesBaseURL;               // where the offered list's files lie
    // An install for all users: the update service checks, downloads and
    // records the update; the pages show what it reports. Set before the
    // sheet is shown.
    bool m_bThroughService = false;
    // Written by the check worker, read by the interface thread.
    std::atomic<bool> m_bCloseWithoutConfirm{ false };

protected:
    BOOL OnEraseBkgnd(CDC* pDC);
    HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    LRESULT OnConnectFailed(WPARAM wParam, LPARAM lParam);
    LRESULT OnDownloadFailed(WPARAM wParam, LPARAM lParam);
    LRESULT OnListUntrusted(WPARAM wParam, LPARAM lParam);

    // The active page, when it shows the Wizard97 header band.
    CPropertyPage* ActivePageWithHeader() const;
    void PaintHeaderBand(CDC* pDC, DWORD dwRop);
    void CreateFooter();
    void ReportFailureAndClose(UINT nIDTitle, UINT nIDText);

    DECLARE_MESSAGE_MAP()
};
