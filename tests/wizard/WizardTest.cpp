// The wizard frame under Wine and Xvfb: Updater.exe in a throw-away install
// folder, driven like a user would, and the real sheet inside wizard_probe
// where a test must reach the finish page or count GDI objects.
#include "TestServer.h"
#include "TestSupport.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <commctrl.h>
#include <prsht.h>
#include <functional>
#include <map>

using namespace testsupport;

namespace {
const wchar_t kConfirmText[] = L"Are you really want to cancle updating?";
// Private messages in the WM_USER range that the sheet answers with an error dialog. The numbers
// are typed in here, so they must follow the program's own.
const int kUmConnectFailed = 0x2B11;
const int kUmDownloadFailed = 0x2B12;
const int kUmListFailed = 0x2B13;

// A throw-away folder holding one built program and a settings entry for version 1.0.0, which
// makes the offered 9.0.0 the newer one. The folder member is set up before the constructor's body
// copies anything into it.
struct Install {
    TempFolder folder{ L"wizard" };
    explicit Install(const wchar_t* pszProgram = L"Updater.exe")
    {
        CopyBuilt(pszProgram, folder.Path());
        MakeFolders(folder / L"config");
        WriteIni(folder.Path(), L"version", L"1.0.0");
    }
    std::wstring Program(const wchar_t* pszName = L"Updater.exe") const { return folder / pszName; }
};

// A running wizard: the process and its sheet.
struct Wizard {
    // The order of these members matters: install is built first, because process needs its folder
    // to start in, and it is destroyed last, after process.
    Install install;
    Process process;
    HWND hSheet = nullptr;
    // The prepare function runs inside the argument list of the process member, so the settings it
    // writes are in place before the program starts. If no sheet turns up, hSheet is for the
    // caller to test, which is why the tests assert it first.
    explicit Wizard(const wchar_t* pszProgram = L"Updater.exe", const std::wstring& arguments = L"",
                    const std::function<void(const Install&)>& prepare = {})
        : install(pszProgram), process(Prepared(install, prepare, pszProgram), arguments, install.folder.Path())
    {
        hSheet = WaitForWizard(process.Id());
    }
    // Looked up anew at each call, because moving to another page changes the current page window;
    // a handle kept from before a jump would still mean the old page.
    HWND Page() const { return CurrentPage(hSheet); }
    // The program to start, once the install folder is prepared.
    static std::wstring Prepared(const Install& install, const std::function<void(const Install&)>& prepare,
                                 const wchar_t* pszProgram)
    {
        // The default prepare is empty, and calling an empty std::function throws.
        if (prepare) prepare(install);
        return install.Program(pszProgram);
    }
    void GoToCheckPage() const
    {
        PressWizardButton(hSheet, PSBTN_NEXT);
        WaitForPage(hSheet, 1);
    }
};

// A server folder offering version 9.0.0 with one file that is not installed,
// so that a check worker finds an update and the check page settles with
// Next enabled.
struct OfferedUpdate {
    // The updater fetches from this server while it runs, so tests declare the OfferedUpdate
    // before the Wizard: locals are destroyed in reverse order, and the server then outlives the
    // process.
    ServedFolder server{ L"wizard" };
    OfferedUpdate()
    {
        // Five characters, matching the size element in the list below, so the two must change
        // together.
        server.WriteFile(L"new.dat", "fresh");
        server.WriteFile(L"updatelist.xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<update version=\"9.0.0\">"
                         "<features><line>Calmer colours</line></features>"
                         "<item><type>update</type><sub-items><file><type>file</type><path>\\new.dat</path>"
                         "<size>5</size><fingerprint>67a4c84cb83788005285d9c9e6f6d6c046b4c39e</fingerprint>"
                         "</file></sub-items></item></update>");
    }
    std::function<void(const Install&)> Prepare() const
    {
        std::wstring url = server.HttpUrl();
        return [url](const Install& install) { WriteIni(install.folder.Path(), L"UpdateURL", url.c_str()); };
    }
};

// Next from the welcome page, then (bounded) until the check has settled.
void GoToSettledCheckPage(const Wizard& wizard)
{
    wizard.GoToCheckPage();
    // Next turns enabled when the worker has found the update. A timeout is not reported here; the
    // caller goes on, and its own checks have to notice.
    WaitUntil([&] { return IsControlEnabled(wizard.hSheet, kWizNext); }, 5000);
}

// A screenshot once the window has had time to paint all of its controls.
void SaveScreenshot(HWND hWnd, const wchar_t* pszName)
{
    Sleep(400);
    Screenshot::OfWindow(hWnd).Save(pszName);
}

// Turns the probe's name=value lines into a map. The lines before=0, constructed=3 and after=0
// give three entries; a line without an equals sign is left out, and a repeated name keeps its
// last value. An empty text gives an empty map.
std::map<std::string, std::string> ReadProbeOut(const Install& install)
{
    std::map<std::string, std::string> values;
    std::string text = ReadFile(install.folder / L"probe-out.txt");
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then becomes size + 1 and
        // the loop ends.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        pos = end + 1;
    }
    return values;
}
}

TEST(WizardSheet, TitleFooterCaptionsAndNoBackButtonOnAnyPage)
{
    OfferedUpdate offer;
    Wizard wizard(L"Updater.exe", L"", offer.Prepare());
    ASSERT_TRUE(wizard.hSheet);
    EXPECT_EQ(L"Quillora Update", WindowText(wizard.hSheet));
    std::vector<std::wstring> texts = ChildTexts(wizard.hSheet);
    // The footer has the same words as the title bar, so it is looked for among the texts of the
    // sheet's child windows.
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), L"Quillora Update")) << "footer";
    EXPECT_EQ(L"Next", ControlText(wizard.hSheet, kWizNext));
    EXPECT_EQ(L"Finish", ControlText(wizard.hSheet, kWizFinish));
    EXPECT_EQ(L"Cancel", ControlText(wizard.hSheet, IDCANCEL));
    EXPECT_FALSE(IsControlVisible(wizard.hSheet, kWizBack));
    EXPECT_FALSE(IsControlEnabled(wizard.hSheet, kWizBack));
    EXPECT_EQ(0, CurrentPageIndex(wizard.hSheet));
    EXPECT_EQ(L"Welcome to Quillora Updater!", ControlText(wizard.Page(), 1001));
    SaveScreenshot(wizard.hSheet, L"welcome-page.bmp");

    // Next leads to the check page; the other pages are shown directly.
    wizard.GoToCheckPage();
    ASSERT_EQ(1, CurrentPageIndex(wizard.hSheet));
    EXPECT_EQ(L"Updater is checking if there is a new version available for Quillora.\n\nIf there is a new version "
              L"available, you can click next to start downloading the files.",
              ControlText(wizard.Page(), 1004));
    EXPECT_FALSE(IsControlVisible(wizard.hSheet, kWizBack));
    for (int nPage : { 2, 3 }) {
        JumpToPage(wizard.hSheet, nPage);
        ASSERT_TRUE(WaitForPage(wizard.hSheet, nPage));
        EXPECT_FALSE(IsControlVisible(wizard.hSheet, kWizBack)) << "page " << nPage;
        EXPECT_EQ(L"Quillora Update", WindowText(wizard.hSheet)) << "page " << nPage;
    }
    // The finish page puts Finish where Next stood.
    WaitUntil([&] { return IsControlVisible(wizard.hSheet, kWizFinish); }, 2000);
    EXPECT_TRUE(IsControlVisible(wizard.hSheet, kWizFinish));
    EXPECT_FALSE(IsControlVisible(wizard.hSheet, kWizNext));
    PressWizardButton(wizard.hSheet, PSBTN_FINISH);
    EXPECT_EQ(0u, wizard.process.Wait(10000)) << "Finish ends the wizard without asking";
}

// Each way of cancelling gets a fresh wizard and is used twice: answered with No, after which
// nothing may have changed, then with Yes, which ends the process.
TEST(WizardSheet, EveryWayToCancelAsksFirst)
{
    enum How { CancelButton, CloseBox, AltF4, Escape };
    const char* names[] = { "Cancel button", "close box", "Alt+F4", "Escape" };
    auto trigger = [](HWND hSheet, How how) {
        switch (how) {
        case CancelButton: PressButton(hSheet, IDCANCEL); break;
        // Posted, since a sent message would not return until the confirmation had been answered,
        // and the answer comes from this same thread.
        case CloseBox: PostMessageW(hSheet, WM_SYSCOMMAND, SC_CLOSE, 0); break;
        case AltF4: TypeKey(hSheet, VK_F4, true); break;
        case Escape: TypeKey(hSheet, VK_ESCAPE); break;
        }
    };
    for (How how : { CancelButton, CloseBox, AltF4, Escape }) {
        SCOPED_TRACE(names[how]);
        OfferedUpdate offer;
        Wizard wizard(L"Updater.exe", L"", offer.Prepare());
        ASSERT_TRUE(wizard.hSheet);
        GoToSettledCheckPage(wizard);
        ASSERT_EQ(1, CurrentPageIndex(wizard.hSheet));
        // Remembered once the check has settled; taken earlier, the worker could still change
        // them, and the comparison after No would fail for the wrong reason.
        const std::wstring status = ControlText(wizard.Page(), 1005);
        const bool bNextEnabled = IsControlEnabled(wizard.hSheet, kWizNext);

        trigger(wizard.hSheet, how);
        // "Confirmation" is the window's caption, by which the dialog is found; "Cancel?" below is
        // the heading that it shows inside.
        MessageDialog ask = WaitForMessageDialog(wizard.process.Id(), L"Confirmation");
        ASSERT_TRUE(ask.hWnd);
        EXPECT_EQ(L"Cancel?", ask.title);
        EXPECT_EQ(kConfirmText, ask.content);
        EXPECT_EQ(L"Yes", ControlText(ask.hWnd, IDOK));
        // No carries IDCANCEL, the command that Escape gives in a dialog, so dismissing the
        // question counts as No.
        EXPECT_EQ(L"No", ControlText(ask.hWnd, IDCANCEL));
        if (how == CancelButton) SaveScreenshot(ask.hWnd, L"confirmation.bmp");
        PressButton(ask.hWnd, IDCANCEL);
        // Without this wait, the second search below could pick up the old dialog while it is
        // still closing.
        ASSERT_TRUE(WaitForWindowGone(wizard.process.Id(), L"Confirmation"));

        // No: the same page in the same state.
        EXPECT_TRUE(wizard.process.Running());
        EXPECT_EQ(1, CurrentPageIndex(wizard.hSheet));
        EXPECT_EQ(status, ControlText(wizard.Page(), 1005));
        EXPECT_EQ(bNextEnabled, IsControlEnabled(wizard.hSheet, kWizNext));

        trigger(wizard.hSheet, how);
        ask = WaitForMessageDialog(wizard.process.Id(), L"Confirmation");
        ASSERT_TRUE(ask.hWnd);
        PressButton(ask.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.process.Wait(10000));
    }
}

// Neither round ends the process, so one wizard serves both. It stays on the welcome page, so no
// update has to be offered.
TEST(WizardSheet, ClosingTheConfirmationWithoutYesKeepsTheWizard)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.hSheet);
    for (bool bEscape : { true, false }) {
        SCOPED_TRACE(bEscape ? "Escape" : "close box");
        PressButton(wizard.hSheet, IDCANCEL);
        MessageDialog ask = WaitForMessageDialog(wizard.process.Id(), L"Confirmation");
        ASSERT_TRUE(ask.hWnd);
        if (bEscape) TypeKey(ask.hWnd, VK_ESCAPE);
        else PostMessageW(ask.hWnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(WaitForWindowGone(wizard.process.Id(), L"Confirmation"));
        EXPECT_TRUE(wizard.process.Running());
        EXPECT_EQ(0, CurrentPageIndex(wizard.hSheet));
    }
}

// Stands in for a failing worker by sending its message to the sheet. The connect failure has its
// own texts; the other two share theirs, so the list case takes no screenshot.
TEST(WizardSheet, WorkerMessagesShowTheErrorAndCloseWithoutAsking)
{
    const std::wstring downloadText =
        L"Sorry, updater has met an error. This may be caused by network failure or other reason. Please try "
        L"again later or contact support@quillora.com for help.";
    struct Case { int nMessage; const wchar_t* title; std::wstring text; const wchar_t* shot; } cases[] = {
        { kUmConnectFailed, L"Can't connect to server!",
          L"Updater can't connect to update server. \nPlease make sure you are connected to the internet and try again.",
          L"error-connect.bmp" },
        { kUmDownloadFailed, L"Can't download file!", downloadText, L"error-download.bmp" },
        { kUmListFailed, L"Can't download file!", downloadText, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nMessage);
        OfferedUpdate offer;
        Wizard wizard(L"Updater.exe", L"", offer.Prepare());
        ASSERT_TRUE(wizard.hSheet);
        GoToSettledCheckPage(wizard);
        // Sent in the background because the sheet's handler may hold the sender until the dialog
        // is closed, and this thread has to press OK.
        SendMessageInBackground(wizard.hSheet, static_cast<UINT>(c.nMessage));
        MessageDialog error = WaitForMessageDialog(wizard.process.Id(), L"Error");
        ASSERT_TRUE(error.hWnd);
        EXPECT_EQ(c.title, error.title);
        EXPECT_EQ(c.text, error.content);
        EXPECT_EQ(L"OK", ControlText(error.hWnd, IDOK));
        if (c.shot) SaveScreenshot(error.hWnd, c.shot);
        PressButton(error.hWnd, IDOK);
        EXPECT_EQ(0u, wizard.process.Wait(10000));
        EXPECT_TRUE(WindowsOf(wizard.process.Id()).empty());
    }
}

TEST(WizardSheet, AboutItemOpensTheAboutBox)
{
    Wizard wizard;
    ASSERT_TRUE(wizard.hSheet);
    // 0x0010 is the About entry's command in the system menu. Application entries there stay below
    // 0xF000, where the system's SC_ commands begin, and keep the low four bits zero because
    // Windows uses those itself.
    PostMessageW(wizard.hSheet, WM_SYSCOMMAND, 0x0010, 0);
    HWND hAbout = WaitForWindow(wizard.process.Id(), L"About Updater");
    ASSERT_TRUE(hAbout);
    std::vector<std::wstring> texts = ChildTexts(hAbout);
    EXPECT_NE(texts.end(), std::find(texts.begin(), texts.end(), L"Updater Version 1.0"));
    SaveScreenshot(hAbout, L"about-box.bmp");
    PressButton(hAbout, IDOK);
    EXPECT_TRUE(WaitForWindowGone(wizard.process.Id(), L"About Updater"));
    EXPECT_TRUE(wizard.process.Running());
    EXPECT_EQ(0, CurrentPageIndex(wizard.hSheet));
}

namespace {
// Pixels of a page (page client coordinates) against a picture's pixels.
int MismatchesAgainstPicture(const Screenshot& shot, HWND hWindow, const Screenshot& picture,
                             std::initializer_list<POINT> points)
{
    // Each point serves twice: as a client position in hWindow and as a position in the picture.
    // This holds only if the picture is drawn unscaled from the window's client origin.
    int nMismatches = 0;
    for (POINT pt : points) {
        POINT screen = pt;
        ClientToScreen(hWindow, &screen);
        // Screen positions are shifted by the shot's origin. With the shot at (100,80) and the
        // client corner at (104,110), point (2,2) is (106,112) on screen and pixel (6,32) in the
        // shot.
        COLORREF shown = shot.Pixel(screen.x - shot.Origin().x, screen.y - shot.Origin().y);
        COLORREF expected = picture.Pixel(pt.x, pt.y);
        if (!SameColour(shown, expected)) {
            ++nMismatches;
            ADD_FAILURE() << "at " << pt.x << "," << pt.y << std::hex << " shown 0x" << shown << " picture 0x" << expected;
        }
    }
    return nMismatches;
}
}

TEST(WizardSheet, SidePictureOnWelcomeAndFinishHeaderBandOnlyOnCheckAndDownload)
{
    Screenshot side = Screenshot::FromBmpFile(PicturesFolder() + L"\\side.bmp");
    Screenshot header = Screenshot::FromBmpFile(PicturesFolder() + L"\\header.bmp");
    // The expected widths show that the pictures were loaded, and they keep the points below
    // inside them: the largest x is 163 of 164 columns for the side picture and 430 of 435 for the
    // header.
    ASSERT_EQ(164, side.Width());
    ASSERT_EQ(435, header.Width());
    OfferedUpdate offer;
    Wizard wizard(L"Updater.exe", L"", offer.Prepare());
    ASSERT_TRUE(wizard.hSheet);
    Sleep(500);   // let the first paint finish

    // Welcome: the side picture from the page's top-left corner, white beside it.
    Screenshot shot = Screenshot::OfWindow(wizard.hSheet);
    std::initializer_list<POINT> sidePoints = { { 2, 2 }, { 80, 40 }, { 150, 250 }, { 163, 290 }, { 10, 280 } };
    EXPECT_EQ(0, MismatchesAgainstPicture(shot, wizard.Page(), side, sidePoints));
    POINT beside = { 200, 300 };
    ClientToScreen(wizard.Page(), &beside);
    EXPECT_TRUE(SameColour(RGB(255, 255, 255), shot.Pixel(beside.x - shot.Origin().x, beside.y - shot.Origin().y)));

    // Check and download: the band above the header divider shows the header
    // picture (points away from the header texts).
    std::initializer_list<POINT> bandPoints = { { 360, 10 }, { 405, 29 }, { 380, 45 }, { 430, 5 }, { 250, 50 } };
    for (int nPage : { 1, 2 }) {
        SCOPED_TRACE(nPage);
        if (nPage == 1) GoToSettledCheckPage(wizard);
        else JumpToPage(wizard.hSheet, nPage);
        ASSERT_TRUE(WaitForPage(wizard.hSheet, nPage));
        Sleep(500);
        shot = Screenshot::OfWindow(wizard.hSheet);
        if (nPage == 1) shot.Save(L"check-page.bmp");
        // The band belongs to the sheet and lies above the page, so the points are converted with
        // the sheet's window instead of the page's.
        EXPECT_EQ(0, MismatchesAgainstPicture(shot, wizard.hSheet, header, bandPoints));
    }

    // Finish: the side picture again, and no header band.
    JumpToPage(wizard.hSheet, 3);
    ASSERT_TRUE(WaitForPage(wizard.hSheet, 3));
    Sleep(500);
    shot = Screenshot::OfWindow(wizard.hSheet);
    shot.Save(L"finish-page.bmp");
    EXPECT_EQ(0, MismatchesAgainstPicture(shot, wizard.Page(), side, sidePoints));
    POINT band = { 405, 29 };
    ClientToScreen(wizard.hSheet, &band);
    // (405,29) is one of the band points that matched on the earlier pages. The check tells
    // something only while the picture's colour there differs from what the finish page shows at
    // that spot.
    EXPECT_FALSE(SameColour(header.Pixel(405, 29), shot.Pixel(band.x - shot.Origin().x, band.y - shot.Origin().y)));
}

TEST(FinishPage, AfterADownloadRecordsThePendingUpdate)
{
    // A file that the download fetched (the check kept no list).
    Wizard wizard(L"wizard_probe.exe", L"finish 2.5.0 1", [](const Install& install) {
        // Written through prepare, because the finish page is the first one shown and the file has
        // to be there before the program starts.
        WriteFile(install.folder / L"update\\quillora.dat", "new");
    });
    ASSERT_TRUE(wizard.hSheet);
    ASSERT_EQ(3, CurrentPageIndex(wizard.hSheet));
    HWND hPage = wizard.Page();
    EXPECT_EQ(L"Updates files has been downloaded to your computer.", ControlText(hPage, 1022));
    EXPECT_EQ(L"Please restart Quillora to complete the update process.", ControlText(hPage, 1023));
    EXPECT_EQ(L"To be sure you always have the newest version, run Updater once in a month to check for new "
              L"versions.\n\nThanks for using Quillora!",
              ControlText(hPage, 1021));
    // Install wrote 1.0.0, so 2.5.0 here means that the new version was recorded when the page
    // opened, before a button was pressed.
    EXPECT_EQ(L"2.5.0", ReadIni(wizard.install.folder.Path(), L"version"));
    EXPECT_EQ(wizard.install.folder / L"update", ReadIni(wizard.install.folder.Path(), L"update-cache"));
    EXPECT_TRUE(Exists(wizard.install.folder / L"update\\quillora.dat"));

    // Cancel still asks; the settings stay written.
    PressButton(wizard.hSheet, IDCANCEL);
    MessageDialog ask = WaitForMessageDialog(wizard.process.Id(), L"Confirmation");
    ASSERT_TRUE(ask.hWnd);
    EXPECT_EQ(kConfirmText, ask.content);
    PressButton(ask.hWnd, IDOK);
    EXPECT_EQ(0u, wizard.process.Wait(10000));
    EXPECT_EQ(L"2.5.0", ReadIni(wizard.install.folder.Path(), L"version"));
}

// The probe's tree has one folder and no file. There is nothing to add up, so the captions turn to
// complete while the percentages and bars stay at 0.
TEST(DownloadPage, ATreeWithoutFilesIsCompleteAtOnceWithBothBarsAtZero)
{
    Wizard wizard(L"wizard_probe.exe", L"download");
    ASSERT_TRUE(wizard.hSheet);
    ASSERT_EQ(2, CurrentPageIndex(wizard.hSheet));
    HWND hPage = wizard.Page();
    WaitUntil([&] { return ControlText(hPage, 1015) == L"File progress: complete"; }, 5000);
    EXPECT_EQ(L"File progress: complete", ControlText(hPage, 1015));
    EXPECT_EQ(L"Total progress: complete", ControlText(hPage, 1018));
    EXPECT_EQ(L"0%", ControlText(hPage, 1017));
    EXPECT_EQ(L"0%", ControlText(hPage, 1020));
    EXPECT_EQ(0, SendDlgItemMessageW(hPage, 1016, PBM_GETPOS, 0, 0));
    EXPECT_EQ(0, SendDlgItemMessageW(hPage, 1019, PBM_GETPOS, 0, 0));
    EXPECT_TRUE(IsControlEnabled(wizard.hSheet, kWizNext));
}

TEST(FinishPage, WithNothingDownloadedShowsNothingToUpdateAndTouchesNothing)
{
    // Updater.exe itself: the finish page shown without any download.
    Wizard wizard;
    ASSERT_TRUE(wizard.hSheet);
    const std::wstring list = wizard.install.folder / L"update\\updatelist.xml";
    // This list names a version newer than the installed 1.0.0. A finish page that used it would
    // alter the settings or remove the file, and the checks below would catch either.
    WriteFile(list, "<update version=\"2.5.0\"/>");
    std::string settingsBefore = ReadFile(wizard.install.folder / L"config\\update.ini");
    JumpToPage(wizard.hSheet, 3);
    ASSERT_TRUE(WaitForPage(wizard.hSheet, 3));
    HWND hPage = wizard.Page();
    EXPECT_EQ(L"", ControlText(hPage, 1022));
    EXPECT_EQ(L"Nothing to update.", ControlText(hPage, 1023));
    EXPECT_EQ(L"To be sure you always have the newest version, run Updater once in a month to check for new "
              L"versions.\n\nThanks for using Quillora!",
              ControlText(hPage, 1021));
    // Compared as whole file contents, once with the page open and again after the process has
    // ended, so a late write on closing would show as well.
    EXPECT_EQ(settingsBefore, ReadFile(wizard.install.folder / L"config\\update.ini"));
    EXPECT_TRUE(Exists(list));
    WaitUntil([&] { return IsControlVisible(wizard.hSheet, kWizFinish); }, 2000);
    PressWizardButton(wizard.hSheet, PSBTN_FINISH);
    EXPECT_EQ(0u, wizard.process.Wait(10000));
    EXPECT_EQ(settingsBefore, ReadFile(wizard.install.folder / L"config\\update.ini"));
}

TEST(WizardSheet, OpenAndCancelGivesBackEveryGdiObject)
{
    // The probe opens the real sheet and reports the framework's live GDI
    // objects before, while constructed, and after the sheet has gone. The
    // run goes through the check page's header band, the about box, a "No"
    // to the confirmation and an error dialog, which closes the sheet.
    OfferedUpdate offer;
    Wizard wizard(L"wizard_probe.exe", L"gdi", offer.Prepare());
    ASSERT_TRUE(wizard.hSheet);
    GoToSettledCheckPage(wizard);
    PostMessageW(wizard.hSheet, WM_SYSCOMMAND, 0x0010, 0);
    HWND hAbout = WaitForWindow(wizard.process.Id(), L"About Updater");
    ASSERT_TRUE(hAbout);
    PressButton(hAbout, IDOK);
    ASSERT_TRUE(WaitForWindowGone(wizard.process.Id(), L"About Updater"));
    PressButton(wizard.hSheet, IDCANCEL);
    MessageDialog ask = WaitForMessageDialog(wizard.process.Id(), L"Confirmation");
    ASSERT_TRUE(ask.hWnd);
    PressButton(ask.hWnd, IDCANCEL);
    ASSERT_TRUE(WaitForWindowGone(wizard.process.Id(), L"Confirmation"));
    SendMessageInBackground(wizard.hSheet, kUmConnectFailed);
    MessageDialog error = WaitForMessageDialog(wizard.process.Id(), L"Error");
    ASSERT_TRUE(error.hWnd);
    PressButton(error.hWnd, IDOK);
    // The probe writes its counts after DoModal returns, so the file can be read only once the
    // process has ended.
    ASSERT_EQ(0u, wizard.process.Wait(10000));

    auto counts = ReadProbeOut(wizard.install);
    ASSERT_EQ(3u, counts.size());
    EXPECT_EQ("0", counts["before"]);
    EXPECT_EQ("3", counts["constructed"]) << "the header and the two side pictures";
    EXPECT_EQ(counts["before"], counts["after"]);
}

namespace {
const wchar_t* const kLanguages[] = { L"en", L"de", L"fr", L"es", L"it", L"pt-BR", L"ru", L"ja", L"zh-CN" };

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}
}

TEST(Languages, EveryTextFitsItsControlInEveryLanguage)
{
    // The probe measures each text that a page, the sheet, a message dialog
    // or the about box can show with its control's font, at its width: here
    // each language chosen by the setting on this (English) system; the
    // language tests measure each again in its own system's locale.
    for (const wchar_t* pszLanguage : kLanguages) {
        SCOPED_TRACE(Narrow(pszLanguage));
        OfferedUpdate offer;
        Install install(L"wizard_probe.exe");
        offer.Prepare()(install);
        // Set before the start, because the probe selects its language once, ahead of building the
        // sheet.
        WriteIni(install.folder.Path(), L"Language", pszLanguage);
        // The probe closes its sheet by itself after measuring, so no Wizard is needed to drive
        // it.
        ASSERT_EQ(0u, RunProgram(install.Program(L"wizard_probe.exe"), L"fit", install.folder.Path(), 60000));
        const std::string report = ReadFile(install.folder / L"probe-out.txt");
        auto values = ReadProbeOut(install);
        // A walk that broke off early could report no misfit either, so at least 40 measured texts
        // are required. A missing checked line gives an empty string, atoi returns 0, and the test
        // fails.
        EXPECT_GE(atoi(values["checked"].c_str()), 40) << report;
        EXPECT_EQ(std::string::npos, report.find("misfit")) << report;
    }
}
