// Updater.exe's three runs, as processes in a throw-away install folder.
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// An install folder with the real programs in it, one for each test or case. The body of the
// destructor runs before the member folder is destroyed, so the programs are asked to end while
// their folder still exists.
struct Install {
    TempFolder folder{ L"install" };
    // Without quillora.exe the updater's attempt to start it must fail, which is how the tests
    // bring up its error message.
    Install(bool bWithQuillora = true)
    {
        CopyBuilt(L"Updater.exe", folder.Path());
        if (bWithQuillora) CopyBuilt(L"quillora.exe", folder.Path());
        // The settings and updater.log live in config, and writing a setting does not create that
        // folder.
        MakeFolders(folder / L"config");
    }
    ~Install()
    {
        // A Quillora started by the updater ends when asked; wait until every
        // one that started has exited, so that the folder can be removed.
        WriteFile(folder / L"quillora.quit", "");
        // Compares the two counts in the start log: with two starts and one exit it goes on
        // waiting. After 10 s it gives up, so a hanging program cannot block the whole test run.
        WaitUntil([&] { return Count("started") <= Count("exited"); }, 10000);
    }
    std::wstring Updater() const { return folder / L"Updater.exe"; }
    // The relative path needs its leading backslash: "update" and "\\a.dll" are joined as they
    // are.
    void Stage(const std::wstring& relative, const std::string& bytes) const { WriteFile(folder / (L"update" + relative), bytes); }
    // Counts how often the text occurs in the log, not lines. The log is read anew on each call,
    // so it can be polled while the programs still write to it.
    int Count(const char* pszWhat) const
    {
        std::string log = ReadFile(folder / L"quillora-starts.log");
        int n = 0;
        for (size_t pos = log.find(pszWhat); pos != std::string::npos; pos = log.find(pszWhat, pos + 1)) ++n;
        return n;
    }
    int QuilloraStarts() const { return Count("started"); }
    // The updater starts Quillora without waiting for it.
    bool WaitForStarts(int n) const
    {
        // Waiting ends at n or more, but the result demands exactly n, so one start too many fails
        // instead of passing unseen.
        WaitUntil([&] { return QuilloraStarts() >= n; }, 10000);
        return QuilloraStarts() == n;
    }
};

// Answers the updater's message box: returns its text after pressing OK.
std::wstring DismissMessageBox(const Process& p, const std::wstring& caption = L"Updater")
{
    // The text is read before OK is pressed, since the box and its text are gone afterwards. If no
    // box appears within 10 s, the placeholder text makes the caller's comparison fail with a
    // clear message.
    HWND hBox = WaitForWindow(p.Id(), caption, 10000);
    if (!hBox) return L"<no message box>";
    std::wstring text = MessageBoxText(hBox);
    PressButton(hBox, IDOK);
    return text;
}
}

TEST(RunModes, FirstArgumentChoosesTheRun)
{
    // Observable effects: the silent check leaves the staging folder alone,
    // the deferred installation starts Quillora, the wizard run empties it.
    enum Run { Check, InstallRun, Wizard };
    // The first argument alone decides, and it must match exactly: "/install /check" installs,
    // while "/CHECK" and "/check2" fall through to the wizard, as does no argument at all.
    struct Case { const wchar_t* args; Run run; } cases[] = {
        { L"/check extra", Check }, { L"/install /check", InstallRun },
        { L"/CHECK", Wizard }, { L"-check", Wizard }, { L"/check2", Wizard }, { L"", Wizard },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args, c.args + wcslen(c.args)));
        Install install;
        install.Stage(L"\\marker.txt", "staged");
        Process p(install.Updater(), c.args, install.folder.Path());
        if (c.run == Wizard) {
            HWND hWizard = WaitForWindow(p.Id(), L"Quillora Update", 3000);
            // Posted, not sent: Cancel opens a confirmation box, and a sent message would not
            // return until that box was answered, which is the next step here.
            if (hWizard) PostMessageW(hWizard, WM_COMMAND, IDCANCEL, 0);
            // Cancel asks first; Yes ends the run.
            HWND hConfirm = hWizard ? WaitForWindow(p.Id(), L"Confirmation", 5000) : nullptr;
            if (hConfirm) PressButton(hConfirm, IDOK);
        }
        // All three runs end with 0. If the wizard's window was not found, nothing closed it, and
        // this wait is where the case fails.
        EXPECT_EQ(0u, p.Wait(20000));
        // Nothing is pending, so the deferred installation installs nothing
        // and only starts Quillora.
        bool bStaged = Exists(install.folder / L"update\\marker.txt");
        EXPECT_EQ(c.run != Wizard, bStaged);
        // In none of the runs may the staged file reach the install folder, because no update is
        // marked as pending.
        EXPECT_FALSE(Exists(install.folder / L"marker.txt"));
        if (c.run == InstallRun) EXPECT_TRUE(install.WaitForStarts(1));
        else EXPECT_EQ(0, install.QuilloraStarts());
        if (c.run == Wizard) {
            // The wizard clears what is in the staging folder but leaves the folder itself in
            // place.
            EXPECT_TRUE(IsFolder(install.folder / L"update"));
        }
    }
}

TEST(RunModes, PendingUpdateStopsTheWizardWithMessage145)
{
    Install install;
    install.Stage(L"\\waiting.dll", "staged");
    // This setting, holding the staging folder's path, is what marks an update as pending. Without
    // it the wizard would start and empty the folder, as in the test above.
    WriteIni(install.folder.Path(), L"update-cache", (install.folder / L"update").c_str());
    Process p(install.Updater(), L"", install.folder.Path());
    EXPECT_EQ(L"Last update not complete!\n\nPlease restart Quillora to complete the update process.",
              DismissMessageBox(p));
    EXPECT_EQ(0u, p.Wait(10000));
    // The refused wizard must not touch the staged files, which the later /install still needs.
    EXPECT_EQ("staged", ReadFile(install.folder / L"update\\waiting.dll"));
}

TEST(DeferredInstall, QuilloraNotRunningCopiesAtOnceAndCleansUp)
{
    Install install;
    install.Stage(L"\\quillora.dat", "new data");
    install.Stage(L"\\plugins\\nested\\deep.dll", "deep");
    WriteFile(install.folder / L"untouched.txt", "old");
    WriteIni(install.folder.Path(), L"update-cache", (install.folder / L"update").c_str());

    DWORD dwStart = GetTickCount();
    EXPECT_EQ(0u, RunProgram(install.Updater(), L"/install", install.folder.Path()));
    // With no Quillora running there is nothing to wait for. The limit leaves room for process
    // start-up but catches a fixed long delay.
    EXPECT_LT(GetTickCount() - dwStart, 5000u);

    EXPECT_EQ("new data", ReadFile(install.folder / L"quillora.dat"));
    EXPECT_EQ("deep", ReadFile(install.folder / L"plugins\\nested\\deep.dll"));
    // The installation adds and replaces files; what is in the install folder but not in the
    // update stays as it was.
    EXPECT_EQ("old", ReadFile(install.folder / L"untouched.txt"));
    EXPECT_FALSE(Exists(install.folder / L"update"));
    // The mark is cleared along with the staging folder; if it stayed, the next wizard run would
    // refuse to start.
    EXPECT_EQ(L"", ReadIni(install.folder.Path(), L"update-cache"));
    EXPECT_TRUE(install.WaitForStarts(1));
}

TEST(DeferredInstall, WaitsForQuilloraToExit)
{
    Install install;
    install.Stage(L"\\quillora.dat", "new data");
    WriteIni(install.folder.Path(), L"update-cache", (install.folder / L"update").c_str());
    Process quillora(install.folder / L"quillora.exe", L"", install.folder.Path());
    // The updater may start only once Quillora is seen running; otherwise it could find nothing to
    // wait for and copy at once.
    ASSERT_TRUE(install.WaitForStarts(1));

    Process updater(install.Updater(), L"/install", install.folder.Path());
    // A wait that runs out gives STILL_ACTIVE, so the updater must still be there after 1.5 s,
    // with nothing copied.
    EXPECT_EQ(STILL_ACTIVE, updater.Wait(1500));
    EXPECT_FALSE(Exists(install.folder / L"quillora.dat")) << "copied while Quillora still ran";

    WriteFile(install.folder / L"quillora.quit", "");
    ASSERT_EQ(0u, quillora.Wait(5000));
    // The clock starts at Quillora's exit, so the limit below measures how soon the updater
    // notices it, then copies and restarts, and not the time spent waiting before.
    DWORD dwQuilloraGone = GetTickCount();
    DeleteFileW((install.folder / L"quillora.quit").c_str());  // so the restarted one keeps running
    EXPECT_EQ(0u, updater.Wait(10000));
    // Polled every 100 ms; Wine's process start-up adds its share.
    EXPECT_LT(GetTickCount() - dwQuilloraGone, 2000u);
    EXPECT_EQ("new data", ReadFile(install.folder / L"quillora.dat"));
    // Two, because the start made by the test itself is in the same log; the second is the
    // updater's.
    EXPECT_TRUE(install.WaitForStarts(2));
}

TEST(DeferredInstall, WithoutQuilloraExeTheUpdateIsAppliedAndTheErrorShown)
{
    Install install(false);
    install.Stage(L"\\a.dll", "new");
    WriteIni(install.folder.Path(), L"update-cache", (install.folder / L"update").c_str());
    Process p(install.Updater(), L"/install", install.folder.Path());
    // The box keeps the updater running until it is answered, so this has to come before the wait
    // for its exit.
    EXPECT_EQ(L"Load the Quillora error!\n\nPlease contact support@quillora.com for help.", DismissMessageBox(p));
    EXPECT_EQ(0u, p.Wait(10000));
    // A failed start does not undo the update: the file is in place, the staging folder gone and
    // the mark cleared, just as after a successful start.
    EXPECT_EQ("new", ReadFile(install.folder / L"a.dll"));
    EXPECT_FALSE(Exists(install.folder / L"update"));
    EXPECT_EQ(L"", ReadIni(install.folder.Path(), L"update-cache"));
}

TEST(DeferredInstall, ItsMessageSpeaksTheChosenLanguage)
{
    struct Case { const wchar_t* language; const wchar_t* message; } cases[] = {
        { L"de", L"Quillora konnte nicht gestartet werden!\n\nBitte wenden Sie sich an support@quillora.com." },
        { L"ja", L"Quillora を起動できません！\n\nsupport@quillora.com までお問い合わせください。" },
    };
    for (const Case& c : cases) {
        // Nothing is staged or pending, so the run goes straight to starting Quillora, which fails
        // for want of the program.
        Install install(false);
        WriteIni(install.folder.Path(), L"Language", c.language);
        Process p(install.Updater(), L"/install", install.folder.Path());
        EXPECT_EQ(c.message, DismissMessageBox(p));
        EXPECT_EQ(0u, p.Wait(10000));
    }
}

TEST(RunModes, TheSilentCheckChoosesNoLanguageAndTheLogStaysEnglish)
{
    Install install;
    WriteIni(install.folder.Path(), L"Language", L"de");
    WriteIni(install.folder.Path(), L"update-cache", (install.folder / L"update").c_str());
    Process check(install.Updater(), L"/check", install.folder.Path());
    // The silent check must have ended before the wizard starts: both write to the same log, and
    // the checks below rely on the order of their lines.
    EXPECT_EQ(0u, check.Wait(20000));
    // The wizard's start refused in German; its log line in English.
    Process wizard(install.Updater(), L"", install.folder.Path());
    EXPECT_EQ(L"Das letzte Update ist nicht abgeschlossen!\n\nBitte starten Sie Quillora neu, um das Update abzuschließen.",
              DismissMessageBox(wizard));
    EXPECT_EQ(0u, wizard.Wait(10000));
    const std::string log = ReadFile(install.folder / L"config\\updater.log");
    const size_t nWizard = log.find("start: wizard");
    // Has to be an ASSERT: with npos the substr below would take in the whole log, and the search
    // after it would start past the end.
    ASSERT_NE(std::string::npos, nWizard) << log;
    // The part before the wizard's first line belongs to the silent check, so a "language:" there
    // would come from that run.
    EXPECT_EQ(std::string::npos, log.substr(0, nWizard).find("language:")) << "/check chose a language:\n" << log;
    EXPECT_NE(std::string::npos, log.find("language: de (from the setting", nWizard)) << log;
    EXPECT_NE(std::string::npos, log.find("end: an earlier update waits for /install", nWizard)) << log;
}
