// What a release can and cannot do to an install, through the whole road:
// the wizard's check, "/check" and "/install".
#include "FaultScenario.h"
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <prsht.h>

using namespace testsupport;

namespace {
// Size and fingerprint come from the same bytes, so the item agrees with a file served with those
// bytes. The path goes into the XML unescaped, so pass one without "&" or "<".
std::string FileItem(const std::string& path, const std::string& bytes)
{
    return "<item><name>x</name><type>file</type><path>" + path + "</path><size>" + std::to_string(bytes.size()) +
           "</size><fingerprint>" + Sha1Hex(bytes) + "</fingerprint></item>";
}

// Compares whole paths, case included, with the leading slash: "/config/update.ini" does not match
// "/CONFIG/UPDATER.LOG".
bool Requested(const UpdateScenario& s, const std::string& path)
{
    for (const std::string& line : s.Requests()) {
        if (line == path) return true;
    }
    return false;
}
}

TEST(ReleaseRoad, AListNamingTheInstallsOwnFilesLeavesThemAsTheyAre)
{
    UpdateScenario s;
    s.Installed(L"\\quillora.dat", "1.0.0 data");
    // These settings differ from the install's own, so the list describes a real change to that
    // file. Were they put in place, both the server address and the version would change and the
    // byte comparison below would fail.
    const std::string foreignSettings = "[Settings]\r\nUpdateURL=http://127.0.0.1:1/elsewhere/\r\nversion=9.9.9\r\n";
    const std::string foreignLog = "a release engineer's own log\r\n";
    s.Server().WriteFile(L"config/update.ini", foreignSettings);
    s.Server().WriteFile(L"CONFIG/UPDATER.LOG", foreignLog);
    s.Server().WriteFile(L"quillora.dat", "1.1.0 data");
    // The settings inside an update item beside a real change, the log as an
    // item of its own.
    s.ServeList("<update version=\"1.1.0\"><item><name>Quillora 1.1.0</name><type>update</type><sub-items>" +
                FileItem("\\quillora.dat", "1.1.0 data") + FileItem("\\config\\update.ini", foreignSettings) +
                "</sub-items></item>" + FileItem("\\CONFIG\\UPDATER.LOG", foreignLog) + "</update>");
    // Drawn once by the first check and kept: drawn here, so nothing adds it.
    WriteIni(s.Install(), L"rollout-number", L"0.5");
    // Read after the last write this test makes itself. Whatever differs at the end therefore
    // comes from one of the three updater runs below, which share this install.
    const std::string settings = ReadFile(s.InstallPath(L"\\config\\update.ini"));

    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/check", s.Install()));
    {
        faults::WizardRun wizard(s.Updater(), s.Install(), faults::kPageCheck);
        ASSERT_TRUE(wizard.hSheet);
        ASSERT_TRUE(WaitForPage(wizard.hSheet, faults::kPageCheck));
        HWND hPage = CurrentPage(wizard.hSheet);
        // The item also holds a changed quillora.dat, yet no version may be offered: naming the
        // settings file rules out the whole item, not just that one entry.
        EXPECT_TRUE(WaitUntil([&] { return ControlText(hPage, 1005) == L"No new version"; }, 15000));
        PostMessageW(wizard.hSheet, WM_COMMAND, IDCANCEL, 0);
        EXPECT_EQ(0u, wizard.process.Wait(5000));
    }
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install()));

    EXPECT_EQ(settings, ReadFile(s.InstallPath(L"\\config\\update.ini"))) << "the settings are byte-identical";
    const std::string log = ReadFile(s.InstallPath(L"\\config\\updater.log"));
    EXPECT_EQ(std::string::npos, log.find(foreignLog)) << log;
    EXPECT_NE(std::string::npos, log.find("end: /install")) << "the install's own log goes on";
    EXPECT_EQ("1.0.0 data", ReadFile(s.InstallPath(L"\\quillora.dat")));
    EXPECT_FALSE(Requested(s, "/config/update.ini"));
    EXPECT_FALSE(Requested(s, "/CONFIG/UPDATER.LOG"));
}
