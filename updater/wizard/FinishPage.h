// CFinishPage: the last wizard page. Shown after a download of at least one
// file, it records the pending update in the settings file.
#pragma once
#include "SidePicturePage.h"
#include <atomic>

class CFinishPage : public CSidePicturePage {
public:
    CFinishPage();
    ~CFinishPage() override;

    CFont m_fontTip;
    CStatic m_stcContent;
    CStatic m_stcTitle;
    // Cleared by the download worker after each file that arrived whole.
    std::atomic<BOOL> m_bNothingToUpdate{ TRUE };
    CStatic m_stcTip;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void RecordPendingUpdate();

    DECLARE_MESSAGE_MAP()
};
