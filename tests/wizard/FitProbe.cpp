/*
 * Checks whether the wizard's resource texts fit the controls that show them, using the live
 * windows and their real fonts. CheckEveryTextFits steps the sheet through its four pages, then
 * measures the sheet's own controls and a series of dialogs, adding everything to a single
 * FitReport. Texts come from lists of control and string pairs, and each pair ends up in Measure,
 * which counts it or records a misfit. Dialogs hold up the caller while open, so they are measured
 * from a timer callback that takes its work from g_measureDialog. Everything runs on the thread
 * that owns the windows.
 */
#include "FitProbe.h"
#include "AboutDlg.h"
#include "ConfirmDlg.h"
#include "ErrorDlg.h"
#include "ResString.h"
#include "TransparentStatic.h"
#include "resource.h"
#include <functional>
#include <vector>

namespace {
// A text and where it is shown.
struct Shown {
    // Dialog item id. The same id may appear several times in a list, once for each text the
    // control can show.
    int nControl;
    CString strText;
};

struct FitReport {
    // Counts texts actually measured; a control that can't be found adds a misfit line but not a
    // count.
    int nChecked = 0;
    std::string misfits;
};

// The first conversion call only asks for the byte count. Because the length is passed explicitly,
// no terminator is counted, and an empty text gives an empty string.
std::string Utf8(const CString& str)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, str, str.GetLength(), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, str, str.GetLength(), &utf8[0], n, nullptr, nullptr);
    return utf8;
}

// Keeps each misfit on one line of the report by writing a line break in the text as the two
// characters \n.
std::string Escaped(const CString& str)
{
    std::string text = Utf8(str), out;
    for (char ch : text) out += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    return out;
}

// Keeps this thread's windows working while it waits, which a plain Sleep would not. The unsigned
// subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives 32.
void Pump(DWORD dwMilliseconds)
{
    const DWORD dwStart = GetTickCount();
    while (GetTickCount() - dwStart < dwMilliseconds) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(20);
    }
}

bool IsButton(HWND hControl)
{
    wchar_t szClass[32] = {};
    GetClassNameW(hControl, szClass, 32);
    return lstrcmpiW(szClass, L"Button") == 0;
}

// The room the text needs with the control's font, against the room the
// control has: a static draws as its style says; a button on one line,
// inside its frame.
void Measure(const char* pszWhere, HWND hControl, const CString& strText, FitReport& report)
{
    RECT rcClient = {};
    if (!hControl || !GetClientRect(hControl, &rcClient)) {
        report.misfits += std::string("misfit\t") + pszWhere + "\tno such control\n";
        return;
    }
    const bool bButton = IsButton(hControl);
    // The frame is taken off both sides: with an edge of 2 pixels, a button loses 2 * (2 + 2) = 8
    // pixels of width. A static keeps its whole client width.
    const int nMargin = bButton ? 2 * (GetSystemMetrics(SM_CXEDGE) + 2) : 0;
    const int nWidth = rcClient.right - nMargin;
    UINT nFlags = bButton ? DT_SINGLELINE : CTransparentStatic::TextFlagsForStyle(GetWindowLongW(hControl, GWL_STYLE));
    // DT_CALCRECT makes DrawTextW compute the size without drawing. The ellipsis flags are removed
    // because the full text has to be measured, not a shortened one.
    nFlags = (nFlags & ~static_cast<UINT>(DT_VCENTER | DT_END_ELLIPSIS | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS)) | DT_CALCRECT;

    HDC hDC = GetDC(hControl);
    HGDIOBJ hOld = SelectObject(hDC, reinterpret_cast<HFONT>(SendMessageW(hControl, WM_GETFONT, 0, 0)));
    // The width goes in as the limit for wrapping. Wrapped text grows downwards, so three lines of
    // 16 pixels need 48; a single line or an overlong word pushes the right edge past nWidth
    // instead.
    RECT rcNeeded = { 0, 0, nWidth, 0 };
    DrawTextW(hDC, strText, strText.GetLength(), &rcNeeded, nFlags);
    SelectObject(hDC, hOld);
    ReleaseDC(hControl, hDC);

    ++report.nChecked;
    if (rcNeeded.right <= nWidth && rcNeeded.bottom <= rcClient.bottom) return;
    char szSizes[96];
    wsprintfA(szSizes, "\tneeds %dx%d, has %dx%d\n", static_cast<int>(rcNeeded.right), static_cast<int>(rcNeeded.bottom),
              nWidth, static_cast<int>(rcClient.bottom));
    report.misfits += std::string("misfit\t") + pszWhere + "\t" + Escaped(strText) + szSizes;
}

void MeasureAll(const char* pszWhere, HWND hWindow, const std::vector<Shown>& texts, FitReport& report)
{
    for (const Shown& shown : texts) {
        std::string where = std::string(pszWhere) + " " + std::to_string(shown.nControl);
        Measure(where.c_str(), GetDlgItem(hWindow, shown.nControl), shown.strText, report);
    }
}

CString Res(UINT nID) { return LoadResString(nID); }

// The resource string must hold exactly one placeholder, for a wide string.
CString Formatted(UINT nID, const wchar_t* pszValue)
{
    CString str;
    str.Format(Res(nID), pszValue);
    return str;
}

// Lists a page's controls with the texts to try in them, by page index; every index other than 0
// to 2 gets the finish page's list.
std::vector<Shown> PageTexts(int nPage)
{
    const CString strDots = L"..........";
    switch (nPage) {
    case 0:
        return { { IDC_WELCOME_TITLE, Res(IDS_WELCOME_TITLE) },
                 { IDC_WELCOME_CONTENT, Res(IDS_WELCOME_CONTENT) },
                 { IDC_WELCOME_ROLLBACK, Formatted(IDS_ROLLBACK_OFFER, L"10.20.300") } };
    case 1:
        return { { IDC_CHECK_CONTENT, Res(IDS_CHECK_CONTENT) },
                 { IDC_CHECK_STATUS, Res(IDS_CONNECTING) },
                 { IDC_CHECK_STATUS, Res(IDS_DOWNLOADING_LIST) + strDots },
                 { IDC_CHECK_STATUS, Res(IDS_ANALYZING_LIST) },
                 { IDC_CHECK_STATUS, Res(IDS_NEW_VERSION) + L"10.20.300" },
                 { IDC_CHECK_STATUS, Res(IDS_NO_NEW_VERSION) },
                 { IDC_CHECK_STATUS, Formatted(IDS_HELD_AT_LINE, L"10.20") },
                 { IDC_CHECK_STATUS, Res(IDS_LIST_UNTRUSTED) },
                 { IDC_FEATURES_TITLE, Res(IDS_NEW_FEATURES) } };
    case 2:
        return { { IDC_FILE_CAPTION, Res(IDS_CONNECTING) },
                 { IDC_FILE_CAPTION, Res(IDS_FILE_PROGRESS) + L"plugins\\layers.dll" },
                 { IDC_FILE_CAPTION, Res(IDS_FILE_PROGRESS) + Res(IDS_COMPLETE) },
                 { IDC_TOTAL_CAPTION, Res(IDS_CONNECTING) },
                 { IDC_TOTAL_CAPTION, Res(IDS_TOTAL_PROGRESS) },
                 { IDC_TOTAL_CAPTION, Res(IDS_TOTAL_PROGRESS) + Res(IDS_COMPLETE) },
                 { IDC_FILE_PERCENT, L"100%" },
                 { IDC_TOTAL_PERCENT, L"400%" },
                 { IDC_DOWNLOAD_CONTENT, Res(IDS_DOWNLOAD_CONTENT) } };
    default:
        return { { IDC_FINISH_TITLE, Res(IDS_FILES_DOWNLOADED) },
                 { IDC_FINISH_TIP, Res(IDS_RESTART_QUILLORA) },
                 { IDC_FINISH_TIP, Res(IDS_NOTHING_TO_UPDATE) },
                 { IDC_FINISH_CONTENT, Res(IDS_FINISH_CONTENT) } };
    }
}

// The check page as it offers an update: the button beside the status line,
// which narrows it, and each notice above the features.
void MeasureOffer(CMainWnd* pSheet, HWND hPage, FitReport& report)
{
    CCheckPage& page = pSheet->m_pageCheck;
    const CString strNotices[] = { Res(IDS_UPDATE_IMPORTANT), Formatted(IDS_RETURNS_TO_VERSION, L"10.20.300") };
    for (const CString& strNotice : strNotices) {
        // Has to come before measuring, so that the status line already has its narrower width and
        // the notice is in place.
        page.ShowOfferControls(true, strNotice);
        MeasureAll("check offer", hPage,
                   { { IDC_CHECK_STATUS, Res(IDS_NEW_VERSION) + L"10.20.300" }, { IDC_SKIP_VERSION, Res(IDS_SKIP_VERSION) },
                     { IDC_CHECK_NOTICE, strNotice } },
                   report);
    }
}

void MeasureSheet(CMainWnd* pSheet, FitReport& report)
{
    // GetDlgItem finds hidden controls too, so Next and Finish are both measured whichever is
    // showing.
    MeasureAll("sheet", pSheet->m_hWnd,
               { { ID_WIZNEXT, Res(IDS_NEXT) }, { ID_WIZFINISH, Res(IDS_FINISH) }, { IDCANCEL, Res(IDS_CANCEL) } }, report);
    Measure("sheet footer", pSheet->m_stcFooter.m_hWnd, Res(IDS_FOOTER), report);
}

// Measures the dialog that the thread shows next, then closes it.
std::function<void(HWND)> g_measureDialog;

void CALLBACK MeasureShownDialog(HWND, UINT, UINT_PTR nTimer, DWORD)
{
    HWND hDialog = GetActiveWindow();
    // Returning here leaves the timer running, so the check repeats at the next tick until a
    // window other than the main one is active.
    if (!hDialog || hDialog == AfxGetMainHwnd() || !g_measureDialog) return;
    KillTimer(nullptr, nTimer);
    g_measureDialog(hDialog);
    g_measureDialog = nullptr;
    // Posted, not sent, so this callback returns before the dialog handles the command. IDOK also
    // answers the confirmations, whose result is ignored.
    PostMessageW(hDialog, WM_COMMAND, IDOK, 0);
}

// The show function must run a message loop on this thread until its dialog closes, since the
// timer callback is dispatched from there. That also keeps alive the locals that the measure
// function captured by reference.
void WithDialogMeasured(const std::function<void(HWND)>& measure, const std::function<void()>& show)
{
    g_measureDialog = measure;
    SetTimer(nullptr, 0, 100, MeasureShownDialog);
    show();
}

void MeasureDialogs(FitReport& report)
{
    struct Message { CString strTitle; CString strText; } errors[] = {
        { Res(IDS_CONNECT_FAILED_TITLE), Res(IDS_CONNECT_FAILED_TEXT) },
        { Res(IDS_DOWNLOAD_FAILED_TITLE), Res(IDS_DOWNLOAD_FAILED_TEXT) },
        { Res(IDS_LIST_UNTRUSTED), Res(IDS_DOWNLOAD_FAILED_TEXT) },
        { Res(IDS_WINDOW_TITLE), Formatted(IDS_NEEDS_WINDOWS, L"10.0") },
        { Res(IDS_WINDOW_TITLE), Res(IDS_UPDATES_DISABLED) },
        { Res(IDS_WINDOW_TITLE), Res(IDS_POLICY_KEY_UNUSABLE) },
    };
    for (const Message& m : errors) {
        WithDialogMeasured([&](HWND h) {
            MeasureAll("error dialog", h, { { IDC_DLG_TITLE, m.strTitle }, { IDC_DLG_CONTENT, m.strText }, { IDOK, Res(IDS_OK) } },
                       report);
        }, [&] { ShowErrorDialog(m.strTitle, m.strText, 14); });
    }
    WithDialogMeasured([&](HWND h) {
        MeasureAll("confirmation", h,
                   { { IDC_DLG_TITLE, Res(IDS_CANCEL_TITLE) }, { IDC_DLG_CONTENT, Res(IDS_CANCEL_QUESTION) },
                     { IDOK, Res(IDS_YES) }, { IDCANCEL, Res(IDS_NO) } },
                   report);
    }, [&] { ShowConfirmDialog(Res(IDS_CANCEL_TITLE), Res(IDS_CANCEL_QUESTION)); });
    const CString strOffer = Formatted(IDS_ROLLBACK_OFFER, L"10.20.300");
    const CString strQuestion = Formatted(IDS_ROLLBACK_QUESTION, L"10.20.300");
    WithDialogMeasured([&](HWND h) {
        MeasureAll("rollback confirmation", h,
                   { { IDC_DLG_TITLE, strOffer }, { IDC_DLG_CONTENT, strQuestion }, { IDOK, Res(IDS_YES) }, { IDCANCEL, Res(IDS_NO) } },
                   report);
    }, [&] { ShowConfirmDialog(strOffer, strQuestion); });
    WithDialogMeasured([&](HWND h) {
        MeasureAll("elevation offer", h,
                   { { IDC_DLG_TITLE, Res(IDS_WINDOW_TITLE) }, { IDC_DLG_CONTENT, Res(IDS_ELEVATION_OFFER) },
                     { IDOK, Res(IDS_YES) }, { IDCANCEL, Res(IDS_NO) } },
                   report);
    }, [&] { ShowConfirmDialog(Res(IDS_WINDOW_TITLE), Res(IDS_ELEVATION_OFFER)); });
    WithDialogMeasured([&](HWND h) {
        MeasureAll("about box", h,
                   { { IDC_ABOUT_VERSION, Res(IDS_ABOUT_VERSION) }, { IDC_ABOUT_PURPOSE, Res(IDS_ABOUT_PURPOSE) },
                     { IDOK, Res(IDS_OK) } },
                   report);
    }, [] {
        CAboutDlg dlg;
        dlg.DoModal();
    });
}
}

// Returns the count on the first line, then one line per misfit. With every control found and
// every dialog shown, the count is 25 for the pages, 6 for the offer, 4 for the sheet and 33 for
// the dialogs: 68.
std::string CheckEveryTextFits(CMainWnd* pSheet)
{
    FitReport report;
    const char* const kPages[] = { "welcome", "check", "download", "finish" };
    for (int nPage = 0; nPage < 4; ++nPage) {
        pSheet->SendMessage(PSM_SETCURSEL, static_cast<WPARAM>(nPage), 0);
        Pump(300);
        // Asked for only after the switch and the wait, because a property sheet creates a page's
        // window when the page is first selected.
        HWND hPage = reinterpret_cast<HWND>(pSheet->SendMessage(PSM_GETCURRENTPAGEHWND, 0, 0));
        // The texts of the check in progress have the whole status line.
        if (nPage == 1) pSheet->m_pageCheck.ShowOfferControls(false, CString());
        MeasureAll(kPages[nPage], hPage, PageTexts(nPage), report);
        if (nPage == 1) MeasureOffer(pSheet, hPage, report);
    }
    MeasureSheet(pSheet, report);
    MeasureDialogs(report);
    pSheet->m_bCloseWithoutConfirm = true;
    pSheet->ConfirmAndClose();
    return "checked=" + std::to_string(report.nChecked) + "\n" + report.misfits;
}
