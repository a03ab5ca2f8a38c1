// wizard_download_probe: times the wizard's download for the benchmark script.
//   wizard_download_probe INSTALL-FOLDER
// Starts Updater.exe of the folder, goes through the check to the download
// page and waits until the page shows "File progress: complete" and "Total
// progress: complete". Prints
// "seconds=S file=P total=P ok=0|1", S from pressing Next on the check page;
// then finishes the wizard. Exit code 0 when the download completed.
#include "TestSupport.h"
#include "WizardDriver.h"
#include <windows.h>
#include <prsht.h>
#include <cstdio>

using namespace testsupport;

namespace {
const int kPageCheck = 1, kPageDownload = 2, kPageFinish = 3;
const int kFileCaption = 1015, kFilePercent = 1017, kTotalCaption = 1018, kTotalPercent = 1020;
const DWORD kPatienceMs = 120000;

// The completion is polled often: the time of the download is read from when
// this notices.
const DWORD kCompletionPollMs = 5;

// The text the system keeps for a control of another process: read without
// a message, so polling it costs the wizard's own thread nothing.
std::wstring ShownText(HWND hParent, int nId)
{
    wchar_t szText[256] = {};
    if (HWND hControl = GetDlgItem(hParent, nId)) GetWindowTextW(hControl, szText, 256);
    return szText;
}

std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

int Fail(const char* pszWhy)
{
    std::printf("seconds=0 file=- total=- ok=0 (%s)\n", pszWhy);
    return 1;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wizard_download_probe INSTALL-FOLDER\n");
        return 2;
    }
    std::wstring folder = argv[1];
    Process wizard(folder + L"\\Updater.exe", L"", folder);
    if (!wizard.Started()) return Fail("Updater.exe did not start");
    HWND hSheet = WaitForWizard(wizard.Id(), 30000);
    if (!hSheet) return Fail("no wizard");
    PressWizardButton(hSheet, PSBTN_NEXT);
    if (!WaitForPage(hSheet, kPageCheck, 10000)) return Fail("no check page");
    if (!WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, kPatienceMs, 20))
        return Fail("the check offered nothing");

    double dStart = SecondsNow();
    PressWizardButton(hSheet, PSBTN_NEXT);
    if (!WaitForPage(hSheet, kPageDownload, 10000)) return Fail("no download page");
    HWND hPage = CurrentPage(hSheet);
    // With QUILLORA_TRACE set, every change of the file caption or percentage
    // is printed with its time, to see where the time goes.
    bool bTrace = GetEnvironmentVariableW(L"QUILLORA_TRACE", nullptr, 0) > 0;
    std::wstring shown;
    bool bComplete = WaitUntil(
        [&] {
            std::wstring caption = ShownText(hPage, kFileCaption);
            if (bTrace) {
                std::wstring now = caption + L" " + ShownText(hPage, kFilePercent);
                if (now != shown) std::printf("%8.3f %s\n", SecondsNow() - dStart, Narrow(now).c_str());
                shown = now;
            }
            return caption == L"File progress: complete";
        },
        kPatienceMs, kCompletionPollMs);
    if (!bComplete) return Fail("the download did not complete");
    // The total's caption follows the file's at once.
    bool bTotalComplete =
        WaitUntil([&] { return ShownText(hPage, kTotalCaption) == L"Total progress: complete"; }, 2000, 1);
    double dSeconds = SecondsNow() - dStart;
    std::printf("seconds=%.3f file=%s total=%s ok=%d\n", dSeconds, Narrow(ShownText(hPage, kFilePercent)).c_str(),
                Narrow(ShownText(hPage, kTotalPercent)).c_str(), bTotalComplete ? 1 : 0);

    // Through the finish page, so the wizard ends as a user would end it.
    WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 5000, 20);
    PressWizardButton(hSheet, PSBTN_NEXT);
    if (WaitForPage(hSheet, kPageFinish, 5000)) PressWizardButton(hSheet, PSBTN_FINISH);
    wizard.Wait(10000);
    return bTotalComplete ? 0 : 1;
}
