// Runs that crash on purpose (UpdaterCrashing.exe, the real runs with
// observers that fail on request): a crash on the thread that runs the
// check, or in a lane of the download, never becomes an answer. A crash
// ends the run with its failure code and the log says what happened; an
// exception in a lane is that file's failure.
#include "ControlRuns.h"
#include <gtest/gtest.h>
#include <cstdio>

using namespace testsupport;
using namespace controls;

namespace {
struct CrashRun {
    const wchar_t* run;
    const wchar_t* fault;
    DWORD dwExitCode;
    const char* logged;
    // Logged before, while the download gathers its lines in memory: the
    // crash writes them out.
    const char* gathered;
};
}

TEST(CrashRuns, ACrashEndsTheRunWithItsFailureCodeAndIsLogged)
{
    const CrashRun cases[] = {
        { L"/download", L"main-throw", 2,
          "crash: /download: a C++ exception nobody caught: the list reader's fault (thread ", nullptr },
        { L"/download", L"main-fault", 2, "crash: /download: exception 0xC0000005 at 0x", nullptr },
        { L"/download", L"lane-throw", 2, "download: lane 1: item 1 ended with an exception: std::bad_alloc; the item failed",
          "/quillora.dat: status 200" },
        { L"/download", L"lane-fault", 2, "crash: /download: exception 0xC0000005 at 0x", "/quillora.dat: status 200" },
        { L"/check", L"main-throw", 0, "crash: /check: a C++ exception nobody caught: the list reader's fault (thread ",
          nullptr },
        { L"/check", L"main-fault", 0, "crash: /check: exception 0xC0000005 at 0x", nullptr },
        { L"/download", L"none", 1, nullptr, nullptr },   // the same program without a fault
        { L"/check", L"none", 1, nullptr, nullptr },
    };
    for (const CrashRun& c : cases) {
        const std::wstring arguments = std::wstring(c.run) + L" " + c.fault;
        SCOPED_TRACE(Utf8(arguments));
        UpdateScenario s;
        ASSERT_TRUE(CopyFileW((BinFolder() + L"\\UpdaterCrashing.exe").c_str(), s.Updater().c_str(), FALSE));
        OfferChangedFile(s);
        EXPECT_EQ(c.dwExitCode, RunProgram(s.Updater(), arguments, s.Install(), 30000));
        if (!c.logged) continue;
        const std::string log = Log(s);
        const size_t nAt = log.find(c.logged);
        EXPECT_NE(std::string::npos, nAt) << log;
        if (nAt == std::string::npos) continue;
        // For people to read: the line as the log has it.
        std::printf("%s\n", log.substr(nAt, log.find('\r', nAt) - nAt).c_str());
        if (c.gathered) {
            EXPECT_LT(log.find(c.gathered), nAt) << log;
        }
        if (std::string(c.logged).rfind("crash: ", 0) == 0) {
            EXPECT_NE(std::string::npos, log.find("; the run ends with " + std::to_string(c.dwExitCode) + "\r\n", nAt))
                << log;
        }
        if (std::string(c.logged).find("0xC0000005") != std::string::npos) {
            EXPECT_NE(std::string::npos, log.find("writing 0x00000000", nAt)) << log;
        }
        EXPECT_EQ(L"<absent>", s.Setting(L"update-cache")) << "nothing is pending";
        EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\quillora.dat"))) << "nothing is staged";
        EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
    }
}
