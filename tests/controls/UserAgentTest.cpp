// The User-Agent of every request names the updater, the installed Quillora
// and the Windows the system reports (set for Updater.exe in the prefix, put
// back afterwards), so that a server's access log counts the versions.
#include "ControlRuns.h"
#include "MachineRegistry.h"
#include <gtest/gtest.h>

using namespace testsupport;
using namespace controls;

TEST(UserAgent, EveryRequestOfTheCheckAndTheDownloadNamesTheVersions)
{
    const struct {
        const wchar_t* wineVersion;
        const wchar_t* installed;
        const char* agent;
    } cases[] = {
        { L"win7", L"1.0.0", "Quillora-Updater/1.0 (Quillora 1.0.0; Windows 6.1)" },
        { L"win10", L"1.0.5", "Quillora-Updater/1.0 (Quillora 1.0.5; Windows 10.0)" },
        // A version edited by hand into the settings never reaches the header.
        { L"win81", L"1.0 (beta)", "Quillora-Updater/1.0 (Quillora ?; Windows 6.3)" },
    };
    CReportedWindows windows;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        windows.Set(c.wineVersion);
        UpdateScenario s;
        OfferChangedFile(s);
        WriteIni(s.Install(), L"version", c.installed);
        RunCheck(s);
        EXPECT_EQ(1u, RunProgram(s.Updater(), L"/download", s.Install())) << Log(s);
        const auto requests = s.Server().HeaderOfEachRequest("User-Agent");
        ASSERT_GE(requests.size(), 3u) << "the check's list, the download's list and its file";
        bool bFileAsked = false;
        for (const auto& request : requests) {
            EXPECT_EQ(c.agent, request.second) << request.first;
            bFileAsked = bFileAsked || request.first == "/quillora.dat";
        }
        EXPECT_TRUE(bFileAsked);
    }
}
