// The settings file and the layout, through a probe program run in a
// throw-away install folder (each run a new process with empty caches).
#include "AfxHandle.h"
#include "FolderLockName.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <sstream>

using namespace testsupport;

namespace {
// The probe is copied into the folder because it finds its settings from where it lies itself. Its
// old output is deleted first, so a run that wrote nothing cannot pass off an earlier run's lines
// as its own. Each operation gives one line, and an empty value an empty line, so the result can
// be matched by position.
std::vector<std::string> Probe(const TempFolder& install, const std::wstring& arguments)
{
    CopyBuilt(L"settings_probe.exe", install.Path());
    DeleteFileW((install / L"probe-out.txt").c_str());
    EXPECT_EQ(0u, RunProgram(install / L"settings_probe.exe", arguments, install.Path()));
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(install / L"probe-out.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}
}

TEST(Settings, WithoutSettingsFileEverythingHasItsDefault)
{
    TempFolder install;
    // Six operations, although there are more words: read takes the two after it, the key and an
    // empty default. The quotes keep that empty argument on the command line.
    auto lines = Probe(install, L"url version \"read\" update-cache \"\" folder settings staging");
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("https://update.quillora.com/update/en/", lines[0]);
    EXPECT_EQ("1.0.0", lines[1]);
    EXPECT_EQ("", lines[2]);
    EXPECT_EQ(Narrow(install.Path()), lines[3]);
    EXPECT_EQ(Narrow(install.Path()) + "\\config\\update.ini", lines[4]);
    EXPECT_EQ(Narrow(install.Path()) + "\\update", lines[5]);
}

TEST(Settings, ValuesAsStoredInTheFile)
{
    struct Case { const char* what; std::string ini; std::wstring args; std::vector<std::string> expected; };
    // Longer than the 254 characters that a value is cut to, so the case below can see the cut.
    const std::string longValue(300, 'x');
    const Case cases[] = {
        { "key with an empty value gives the empty text, not the default",
          "[Settings]\r\nupdate-cache=\r\n", L"read update-cache fallback", { "" } },
        { "UpdateURL without a trailing slash is taken as it is",
          "[Settings]\r\nUpdateURL=http://127.0.0.1:8080/rel\r\n", L"url", { "http://127.0.0.1:8080/rel" } },
        { "a value longer than 254 characters is cut to 254",
          "[Settings]\r\nversion=" + longValue + "\r\n", L"read version 1.0.0", { std::string(254, 'x') } },
        { "another section does not count",
          "[Other]\r\nversion=9.9.9\r\n", L"version", { "1.0.0" } },
        { "both caches keep their first value after a write",
          "[Settings]\r\nUpdateURL=http://a/\r\nversion=1.2.3\r\n",
          L"url version write UpdateURL http://b/ write version 2.0.0 url version read version x",
          { "http://a/", "1.2.3", "written", "written", "http://a/", "1.2.3", "2.0.0" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder install;
        WriteFile(install / L"config\\update.ini", c.ini);
        // In the last case url and version still give the old values after the writes, while "read
        // version" gives 2.0.0: the write did reach the file, and just the two cached accessors
        // keep their first answer.
        EXPECT_EQ(c.expected, Probe(install, c.args));
    }
}

TEST(Settings, WritingTheEmptyTextLeavesTheKeyPresentAndEmpty)
{
    TempFolder install;
    MakeFolders(install / L"config");
    // The default "<absent>" would come back if the key were missing, so the empty second line
    // shows that it is there and empty.
    auto lines = Probe(install, L"write update-cache \"\" read update-cache \"<absent>\"");
    EXPECT_EQ((std::vector<std::string>{ "written", "" }), lines);
    EXPECT_NE(std::string::npos, ReadFile(install / L"config\\update.ini").find("update-cache="));
}

TEST(Settings, WriteWithoutConfigFolderFailsSilently)
{
    TempFolder install;
    // The probe prints "written" whatever became of the write. The proof is the second line, which
    // gives the default 1.0.0 and not 3.0.0.
    auto lines = Probe(install, L"write version 3.0.0 read version 1.0.0");
    EXPECT_EQ((std::vector<std::string>{ "written", "1.0.0" }), lines);
    EXPECT_FALSE(Exists(install / L"config"));
}

// Any local user can hold the machine-wide settings lock for ever: a run
// waits its 5 s once, says so, and then no longer waits the whole time for
// each value.
TEST(Settings, ALockHeldForEverByAnotherCostsOneWaitNotOnePerValue)
{
    TempFolder install;
    MakeFolders(install / L"config");
    WriteFile(install / L"config\\update.ini", "[Settings]\r\nversion=2.0.0\r\nUpdateURL=http://127.0.0.1:1/u/\r\n");
    // TRUE makes this thread the owner from the start, and it keeps the mutex until the test ends.
    // The name is derived from the install folder, so the probe must meet this very lock.
    CHandle hHeld(CreateMutexW(nullptr, TRUE, FolderLockName(L"Settings", install.Path().c_str())));
    ASSERT_TRUE(hHeld);
    const double dStart = SecondsNow();
    auto lines = Probe(install, L"version url read a x read b x read c x read d x read e x read f x read g x read h x");
    const double dTaken = SecondsNow() - dStart;
    // version, url and eight reads; the first two must still bring the file's values although the
    // lock was never obtained.
    ASSERT_EQ(10u, lines.size());
    EXPECT_EQ("2.0.0", lines[0]);
    EXPECT_EQ("http://127.0.0.1:1/u/", lines[1]);
    // Ten values at 5 s each would take 50 s.
    EXPECT_LT(dTaken, 20.0);
}
