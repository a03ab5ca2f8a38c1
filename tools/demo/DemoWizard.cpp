// demo_wizard INSTALL-FOLDER SHOTS-FOLDER [NAME]: starts the install folder's
// Updater.exe and walks its wizard from the welcome page to Finish as a user
// would, saying what each page shows, in whatever language the updater
// speaks there. A screenshot of each page (the sheet's client area) is
// written as a BMP into SHOTS-FOLDER: NAME-1-welcome.bmp ...
// NAME-4-finish.bmp (NAME is "demo" unless given).
//
// Exit codes: 0 the wizard went through to Finish and ended with 0; 1 wrong
// arguments; 2 a page did not come as expected (the message says which and
// what the wizard showed instead).
#include "DemoConsole.h"
#include "TestSupport.h"
#include "WizardDriver.h"
#include <commctrl.h>
#include <prsht.h>
#include <algorithm>

using namespace testsupport;

namespace {
const int kPageWelcome = 0, kPageCheck = 1, kPageDownload = 2, kPageFinish = 3;
const int kCheckStatus = 1005, kFeaturesTitle = 1013;
const int kFeatureLines[] = { 1006, 1007, 1009, 1010, 1011 };
const int kTotalCaption = 1018, kTotalPercent = 1020;
const int kFinishTitle = 1022, kFinishTip = 1023;
const DWORD kPageWaitMs = 30000;
const DWORD kPaintMs = 400;

enum WaitResult { WaitReady, WaitError, WaitTimedOut };

const int kDialogTitle = 1009, kDialogContent = 1010;

// The updater's error dialog, if one is showing: its title and text
// controls tell it, whatever language its caption is in.
HWND FindErrorDialog(DWORD dwProcessId)
{
    for (HWND h : WindowsOf(dwProcessId)) {
        if (GetDlgItem(h, kDialogTitle) && GetDlgItem(h, kDialogContent) && GetDlgItem(h, IDOK)) return h;
    }
    return nullptr;
}

// Reports the error dialog's text and closes it.
void ReportErrorDialog(DWORD dwProcessId)
{
    HWND hError = nullptr;
    WaitUntil([&] { return (hError = FindErrorDialog(dwProcessId)) != nullptr; }, 1000);
    if (!hError) return;
    SayLine(L"  the wizard shows an error: \"" + ControlText(hError, kDialogTitle) + L"\" " +
            ControlText(hError, kDialogContent));
    PressButton(hError, IDOK);
}

// Waits until the page's worker has enabled Next and the condition holds,
// or until the updater shows its error dialog.
template <class Condition>
WaitResult WaitForNext(const Process& updater, HWND hSheet, Condition ready)
{
    WaitResult result = WaitTimedOut;
    WaitUntil([&] {
        if (FindErrorDialog(updater.Id())) result = WaitError;
        else if (IsControlEnabled(hSheet, kWizNext) && ready()) result = WaitReady;
        return result != WaitTimedOut;
    }, kPageWaitMs);
    return result;
}

// A 24-bit bottom-up BMP of the part of a screenshot at (x, y), w by h.
std::string BmpOf(const Screenshot& shot, int x, int y, int w, int h)
{
    const int nStride = (w * 3 + 3) & ~3;
    BITMAPFILEHEADER fh = {};
    BITMAPINFOHEADER ih = {};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(fh) + sizeof(ih);
    fh.bfSize = fh.bfOffBits + static_cast<DWORD>(nStride) * h;
    ih.biSize = sizeof(ih);
    ih.biWidth = w;
    ih.biHeight = h;
    ih.biPlanes = 1;
    ih.biBitCount = 24;
    ih.biSizeImage = static_cast<DWORD>(nStride) * h;
    std::string file(reinterpret_cast<const char*>(&fh), sizeof(fh));
    file.append(reinterpret_cast<const char*>(&ih), sizeof(ih));
    for (int row = h - 1; row >= 0; --row) {
        std::string line(static_cast<size_t>(nStride), '\0');
        for (int col = 0; col < w; ++col) {
            COLORREF c = shot.Pixel(x + col, y + row);
            line[col * 3] = static_cast<char>(GetBValue(c));
            line[col * 3 + 1] = static_cast<char>(GetGValue(c));
            line[col * 3 + 2] = static_cast<char>(GetRValue(c));
        }
        file += line;
    }
    return file;
}

// The sheet's client area only: without a window manager nobody draws the
// frame, and it would show as black bars.
void Shoot(HWND hSheet, const std::wstring& folder, const wchar_t* pszName)
{
    Sleep(kPaintMs);   // the page's last repaint
    Screenshot shot = Screenshot::OfWindow(hSheet);
    RECT rcClient = {};
    GetClientRect(hSheet, &rcClient);
    POINT ptClient = { 0, 0 };
    ClientToScreen(hSheet, &ptClient);
    const int x = ptClient.x - shot.Origin().x, y = ptClient.y - shot.Origin().y;
    const int w = std::min<int>(rcClient.right, shot.Width() - x), h = std::min<int>(rcClient.bottom, shot.Height() - y);
    const std::wstring path = folder + L"\\" + pszName;
    if (shot.Empty() || x < 0 || y < 0 || w <= 0 || h <= 0) {
        SayLine(L"  no screenshot: the wizard's window could not be captured");
        return;
    }
    WriteFile(path, BmpOf(shot, x, y, w, h));
}

int Fail(const std::wstring& what)
{
    SayLine(L"demo_wizard: " + what);
    return 2;
}

int WalkWizard(const std::wstring& install, const std::wstring& shots, const std::wstring& name)
{
    auto shot = [&](const wchar_t* pszPage) { return name + L"-" + pszPage + L".bmp"; };
    Process updater(install + L"\\Updater.exe", L"", install);
    if (!updater.Started()) return Fail(L"cannot start " + install + L"\\Updater.exe");
    HWND hSheet = WaitForWizard(updater.Id(), kPageWaitMs);
    if (!hSheet) {
        for (HWND h : WindowsOf(updater.Id())) SayLine(L"  the updater shows instead: " + MessageBoxText(h));
        return Fail(L"the wizard window did not open within 30 s");
    }

    if (!WaitForPage(hSheet, kPageWelcome)) return Fail(L"the wizard did not open on its welcome page");
    SayLine(L"page 1, welcome: shown");
    Shoot(hSheet, shots, shot(L"1-welcome").c_str());

    PressWizardButton(hSheet, PSBTN_NEXT);
    if (!WaitForPage(hSheet, kPageCheck)) return Fail(L"Next did not lead to the check page");
    // The check page enables Next only for an update on offer, the download
    // page only once every file has come.
    auto anyText = [] { return true; };
    WaitResult result = WaitForNext(updater, hSheet, anyText);
    HWND hPage = CurrentPage(hSheet);
    SayLine(L"page 2, check: \"" + ControlText(hPage, kCheckStatus) + L"\"");
    if (result == WaitError) {
        ReportErrorDialog(updater.Id());
        return Fail(L"the check page failed");
    }
    if (result == WaitTimedOut) return Fail(L"the check page offered no update within 30 s");
    if (IsControlVisible(hPage, kFeaturesTitle)) SayLine(L"  " + ControlText(hPage, kFeaturesTitle));
    for (int nId : kFeatureLines) {
        if (IsControlVisible(hPage, nId) && !ControlText(hPage, nId).empty()) SayLine(L"  " + ControlText(hPage, nId));
    }
    Shoot(hSheet, shots, shot(L"2-check").c_str());

    PressWizardButton(hSheet, PSBTN_NEXT);
    if (!WaitForPage(hSheet, kPageDownload)) return Fail(L"Next did not lead to the download page");
    result = WaitForNext(updater, hSheet, anyText);
    hPage = CurrentPage(hSheet);
    SayLine(L"page 3, download: \"" + ControlText(hPage, kTotalCaption) + L"\" " + ControlText(hPage, kTotalPercent));
    if (result == WaitError) {
        ReportErrorDialog(updater.Id());
        return Fail(L"the download page failed");
    }
    if (result == WaitTimedOut) return Fail(L"the download did not complete within 30 s");
    Shoot(hSheet, shots, shot(L"3-download").c_str());

    PressWizardButton(hSheet, PSBTN_NEXT);
    if (!WaitForPage(hSheet, kPageFinish)) return Fail(L"Next did not lead to the finish page");
    hPage = CurrentPage(hSheet);
    SayLine(L"page 4, finish: \"" + ControlText(hPage, kFinishTitle) + L"\" \"" + ControlText(hPage, kFinishTip) + L"\"");
    Shoot(hSheet, shots, shot(L"4-finish").c_str());

    PressWizardButton(hSheet, PSBTN_FINISH);
    DWORD dwExit = updater.Wait(10000);
    if (dwExit == STILL_ACTIVE) return Fail(L"Finish did not end the updater within 10 s");
    if (dwExit != 0) return Fail(L"the updater ended with exit code " + std::to_wstring(dwExit));
    SayLine(L"Finish: the updater ended with exit code 0");
    return 0;
}
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3 && argc != 4) {
        SayLine(L"usage: demo_wizard INSTALL-FOLDER SHOTS-FOLDER [NAME]");
        return 1;
    }
    MakeFolders(argv[2]);
    return WalkWizard(argv[1], argv[2], argc == 4 ? argv[3] : L"demo");
}
