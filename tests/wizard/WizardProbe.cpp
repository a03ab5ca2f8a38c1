// Runs the real wizard sheet inside a small program of its own, with the
// updater's resources, for what a process-level run of Updater.exe cannot
// reach or see:
//   finish VERSION DOWNLOADED  opens the sheet on its finish page, as after a
//                              download of DOWNLOADED (1 or 0) files
//   download                   opens the sheet on its download page with an
//                              item tree that holds no file
//   gdi                        opens the sheet and, when it has closed, writes
//                              the framework's live GDI object counts
//   fit                        in the language of the settings file, measures
//                              every text of the pages, the sheet, the message
//                              dialogs and the about box against its control
// Results go to probe-out.txt beside the program.
#include "FitProbe.h"
#include "MainWnd.h"
#include "UiLanguage.h"
#include "Settings.h"
#include <commctrl.h>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

namespace {
void WriteProbeOut(const std::string& text)
{
    std::wstring path = GetModuleFolder().GetString() + std::wstring(L"\\probe-out.txt");
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}
}

class CWizardProbeApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        INITCOMMONCONTROLSEX icc = { 8, 0xFF };
        InitCommonControlsEx(&icc);
        g_brHollow.CreateStockObject(NULL_BRUSH);
        std::wstring mode = __argc > 1 ? __wargv[1] : L"";
        if (mode == L"finish" && __argc > 3) RunFinishPage(__wargv[2], wcscmp(__wargv[3], L"1") == 0);
        else if (mode == L"download") RunEmptyDownload();
        else if (mode == L"gdi") RunGdiCycle();
        else if (mode == L"fit") RunFitCheck();
        return FALSE;
    }

private:
    static void CALLBACK StartFitCheck(HWND, UINT, UINT_PTR nTimer, DWORD)
    {
        KillTimer(nullptr, nTimer);
        s_fitReport = CheckEveryTextFits(s_pFitSheet);
    }
    static CMainWnd* s_pFitSheet;
    static std::string s_fitReport;

    void RunFinishPage(const wchar_t* pszVersion, bool bDownloaded)
    {
        auto pSheet = std::make_unique<CMainWnd>();
        pSheet->m_strNewVersion = pszVersion;
        if (bDownloaded) pSheet->m_pageFinish.m_bNothingToUpdate = FALSE;   // as the download does
        pSheet->m_psh.nStartPage = 3;
        m_pMainWnd = pSheet.get();
        pSheet->DoModal();
        m_pMainWnd = nullptr;
    }

    void RunEmptyDownload()
    {
        auto pSheet = std::make_unique<CMainWnd>();
        auto* pFolder = new UpdateItem();
        pFolder->m_nType = ItemTypeFolder;
        pSheet->m_rootItem.AddSubItem(pFolder);
        pSheet->m_psh.nStartPage = 2;
        m_pMainWnd = pSheet.get();
        pSheet->DoModal();
        m_pMainWnd = nullptr;
    }

    void RunFitCheck()
    {
        SelectUiLanguage();
        auto pSheet = std::make_unique<CMainWnd>();
        m_pMainWnd = pSheet.get();
        s_pFitSheet = pSheet.get();
        // Once the sheet runs its own loop.
        SetTimer(nullptr, 0, 200, StartFitCheck);
        pSheet->DoModal();
        m_pMainWnd = nullptr;
        WriteProbeOut(s_fitReport);
    }

    void RunGdiCycle()
    {
        long nBefore = AfxGetGdiObjectCount();
        long nConstructed = 0;
        {
            auto pSheet = std::make_unique<CMainWnd>();
            nConstructed = AfxGetGdiObjectCount();
            m_pMainWnd = pSheet.get();
            pSheet->DoModal();
            m_pMainWnd = nullptr;
        }
        long nAfter = AfxGetGdiObjectCount();
        WriteProbeOut("before=" + std::to_string(nBefore) + "\nconstructed=" + std::to_string(nConstructed) +
                      "\nafter=" + std::to_string(nAfter) + "\n");
    }
};

CMainWnd* CWizardProbeApp::s_pFitSheet = nullptr;
std::string CWizardProbeApp::s_fitReport;

CWizardProbeApp theApp;
