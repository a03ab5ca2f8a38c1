// The road of one update in the user's language: a German, a Russian and a
// Japanese system, and the setting Language on an English one. Each case
// runs in its system's locale (LC_ALL of this program, set by its CTest
// test), which the updater started from here inherits. The log stays English.
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <commctrl.h>
#include <prsht.h>

using namespace testsupport;

namespace {
const int kPageCheck = 1, kPageDownload = 2, kPageFinish = 3;

struct LanguageRoad {
    WORD nSystemLanguage;      // the primary language this program runs in
    const wchar_t* setting;    // Language in [Settings]; null: none
    const wchar_t* welcome;    // the welcome page's title
    const wchar_t* offered;    // the check page's status with the offered version
    const wchar_t* complete;   // the download page's file caption at the end
    const wchar_t* staged;     // the finish page's title
    const wchar_t* confirmation;  // the caption of the question before cancelling
    const char* logged;        // the log's line on the choice
};

bool WaitForText(HWND hSheet, int nId, const std::wstring& text)
{
    return WaitUntil([&] { return ControlText(CurrentPage(hSheet), nId) == text; }, 15000);
}

std::string Narrow(const std::wstring& text)
{
    return Utf8(text);
}

void WalkRoad(const LanguageRoad& road)
{
    ASSERT_EQ(road.nSystemLanguage, PRIMARYLANGID(GetThreadUILanguage()))
        << "this case runs in its system's locale: run it through CTest, which sets LC_ALL";
    UpdateScenario s;
    s.Offer("1.1.0", { "Faster brushes" }, { { L"\\quillora.dat", "Quillora 1.1.0 data" } });
    if (road.setting) WriteIni(s.Install(), L"Language", road.setting);

    Process wizard(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(wizard.Id());
    ASSERT_TRUE(hSheet);
    EXPECT_EQ(road.welcome, ControlText(CurrentPage(hSheet), 1001));

    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, kPageCheck));
    EXPECT_TRUE(WaitForText(hSheet, 1005, road.offered)) << Narrow(ControlText(CurrentPage(hSheet), 1005));
    ASSERT_TRUE(WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 15000));

    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, kPageDownload));
    EXPECT_TRUE(WaitForText(hSheet, 1015, road.complete)) << Narrow(ControlText(CurrentPage(hSheet), 1015));
    ASSERT_TRUE(WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 15000));

    PressWizardButton(hSheet, PSBTN_NEXT);
    ASSERT_TRUE(WaitForPage(hSheet, kPageFinish));
    EXPECT_EQ(road.staged, ControlText(CurrentPage(hSheet), 1022));

    // The question before cancelling speaks the language too.
    PressButton(hSheet, IDCANCEL);
    MessageDialog ask = WaitForMessageDialog(wizard.Id(), road.confirmation);
    ASSERT_TRUE(ask.hWnd);
    PressButton(ask.hWnd, IDOK);
    EXPECT_EQ(0u, wizard.Wait(10000));

    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    EXPECT_NE(std::string::npos, log.find(road.logged)) << log;
    EXPECT_NE(std::string::npos, log.find("end: the wizard has closed")) << "the log stays English";
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
}
}

TEST(LanguageRoad, GermanSystem)
{
    WalkRoad({ LANG_GERMAN, nullptr, L"Willkommen beim Quillora Updater!", L"Neue Version: 1.1.0",
               L"Dateifortschritt: abgeschlossen", L"Die Update-Dateien wurden auf Ihren Computer heruntergeladen.",
               L"Bestätigung", "language: de (from the system" });
}

TEST(LanguageRoad, RussianSystem)
{
    WalkRoad({ LANG_RUSSIAN, nullptr, L"Вас приветствует Quillora Updater!", L"Новая версия: 1.1.0", L"Файл: готово",
               L"Файлы обновления загружены на ваш компьютер.", L"Подтверждение", "language: ru (from the system" });
}

TEST(LanguageRoad, JapaneseSystem)
{
    WalkRoad({ LANG_JAPANESE, nullptr, L"Quillora Updater へようこそ！", L"新しいバージョン: 1.1.0",
               L"ファイルの進行状況: 完了", L"アップデート ファイルがコンピューターにダウンロードされました。", L"確認",
               "language: ja (from the system" });
}

TEST(LanguageRoad, SettingFrenchOnAnEnglishSystem)
{
    WalkRoad({ LANG_ENGLISH, L"fr", L"Bienvenue dans Quillora Updater\u00a0!", L"Nouvelle version\u00a0: 1.1.0",
               L"Fichier\u00a0: terminé", L"Les fichiers de mise à jour ont été téléchargés sur votre ordinateur.",
               L"Confirmation", "language: fr (from the setting" });
}

TEST(LanguageRoad, UnknownSettingMeansEnglishOnAGermanSystem)
{
    WalkRoad({ LANG_GERMAN, L"tlh", L"Welcome to Quillora Updater!", L"New version: 1.1.0", L"File progress: complete",
               L"Updates files has been downloaded to your computer.", L"Confirmation",
               "the setting Language=tlh names no language of the updater; English is used" });
}
