// The wizard's downloads on roads that are not smooth: a connection that
// drops in the middle of a file, a server that ignores ranges, a file that
// breaks on every try; many files over a few kept connections, small and
// large ones together; and names outside ASCII, downloaded and installed.
#include "FaultScenario.h"
#include "Publish.h"
#include "StagingDownload.h"
#include "UpdateScenario.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <prsht.h>
#include <algorithm>

using namespace testsupport;

namespace {
const int kPageCheck = 1, kPageDownload = 2, kPageFinish = 3;

// A linear congruential generator: the same size and seed give the same bytes on every run, so a
// test can compare files without storing them. The unsigned arithmetic wraps by definition. Bits
// 16 to 23 are used because the low bits of such a generator repeat after a short period.
std::string Bytes(size_t nSize, unsigned nSeed)
{
    std::string bytes(nSize, '\0');
    for (auto& c : bytes) {
        nSeed = nSeed * 1103515245u + 12345u;
        c = static_cast<char>(nSeed >> 16);
    }
    return bytes;
}

// Asks for the current page on each poll, so it takes the sheet and keeps working when the page
// changes during the wait.
bool WaitFor(HWND hSheet, int nId, const std::wstring& text, DWORD dwMilliseconds = 20000)
{
    return WaitUntil([&] { return ControlText(CurrentPage(hSheet), nId) == text; }, dwMilliseconds);
}

bool WaitForEnabled(HWND hSheet, int nId, DWORD dwMilliseconds = 20000)
{
    return WaitUntil([&] { return IsControlEnabled(hSheet, nId); }, dwMilliseconds);
}

// The wizard of a scenario, driven through the check to the download page.
struct Wizard : faults::WizardRun {
    // hSheet is null if the base class could not bring up the wizard; tests assert it before
    // calling the other methods.
    explicit Wizard(const UpdateScenario& s) : WizardRun(s.Updater(), s.Install(), faults::kPageDownload)
    {
        if (hSheet) WaitForPage(hSheet, kPageDownload);
    }
    bool Completes() const { return WaitFor(hSheet, 1015, L"File progress: complete") && WaitForEnabled(hSheet, kWizNext); }
    // Next to the finish page, which records the update, and Finish.
    bool Finishes()
    {
        // True means that the process has ended with exit code 0. The window is gone by then, so
        // read its controls before calling this.
        PressWizardButton(hSheet, PSBTN_NEXT);
        if (!WaitForPage(hSheet, kPageFinish)) return false;
        PressWizardButton(hSheet, PSBTN_FINISH);
        return process.Wait(10000) == 0;
    }
};

// Keeps the order of the server's log, with one entry per request. A retried file appears once per
// try, so the size of the result counts the tries.
std::vector<AccessEntry> RequestsFor(const UpdateScenario& s, const std::string& path)
{
    std::vector<AccessEntry> entries;
    for (const AccessEntry& entry : s.Server().AccessLog()) {
        if (entry.path == path) entries.push_back(entry);
    }
    return entries;
}
}

TEST(TransferRoad, ABrokenTransferIsResumedOrFetchedAgain)
{
    struct Case {
        const char* what;
        const char* rules;
        // In order of arrival. "-" is a request without a range; "bytes=1048576-" asks for the
        // rest after the first 1048576 bytes.
        std::vector<std::string> ranges;   // of the big file's requests
    } cases[] = {
        { "dropped after half its bytes, resumed",
          R"({"data/big.dat": {"drop_after_bytes": 1048576, "drop_requests": 1}})", { "-", "bytes=1048576-" } },
        { "dropped with a reset, resumed",
          R"({"data/big.dat": {"drop_after_bytes": 1048576, "drop_requests": 1, "drop_reset": true}})", { "-", "bytes=1048576-" } },
        { "a server that ignores ranges sends it whole again",
          R"({"data/big.dat": {"drop_after_bytes": 1048576, "drop_requests": 1, "ignore_ranges": true}})",
          { "-", "bytes=1048576-" } },
    };
    // Exactly twice the 1048576 bytes after which the rules drop the connection, so the resumed
    // request starts at the middle of the file.
    const std::string big = Bytes(2 * 1048576, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateScenario s;
        s.Offer("1.1.0", {}, { { L"\\a.dll", "new a" }, { L"\\data\\big.dat", big }, { L"\\z.dll", "new z" } });
        s.Server().WriteRules(c.rules);
        Wizard wizard(s);
        ASSERT_TRUE(wizard.hSheet);
        ASSERT_TRUE(wizard.Completes());
        // Matters most when the server ignores the range: it sends all 2 MiB after 1 MiB has
        // already arrived. Counting both would show about 150%, so the first half has to be taken
        // back.
        EXPECT_EQ(L"100%", ControlText(CurrentPage(wizard.hSheet), 1020)) << "every byte counted once";
        EXPECT_TRUE(big == ReadFile(s.InstallPath(L"\\update\\data\\big.dat"))) << "byte-identical";
        std::vector<std::string> ranges;
        for (const AccessEntry& entry : RequestsFor(s, "/data/big.dat")) ranges.push_back(entry.range);
        EXPECT_EQ(c.ranges, ranges);
        ASSERT_TRUE(wizard.Finishes());
        EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    }
}

TEST(TransferRoad, AFileBrokenOnEveryTryFailsAfterThreeRetries)
{
    UpdateScenario s;
    s.Offer("1.1.0", {}, { { L"\\a.dll", "new a" }, { L"\\big.dat", Bytes(1048576, 9) }, { L"\\z.dll", "new z" } });
    // Without "drop_requests" the rule holds for each request. Four tries of 100000 bytes bring at
    // most 400000 of the 1048576, so even resuming can't complete the file.
    s.Server().WriteRules(R"({"big.dat": {"drop_after_bytes": 100000}})");
    Wizard wizard(s);
    ASSERT_TRUE(wizard.hSheet);
    faults::ExpectErrorAndClose(wizard, L"Can't download file!");
    EXPECT_EQ(4u, RequestsFor(s, "/big.dat").size()) << "the first try and three more";
    EXPECT_FALSE(Exists(s.InstallPath(L"\\update\\big.dat")));
    EXPECT_EQ(L"1.0.0", s.Setting(L"version"));
    EXPECT_EQ(L"<absent>", s.Setting(L"update-cache"));
}

TEST(TransferRoad, FiftyFilesFromOneServerComeOverAFewKeptConnections)
{
    UpdateScenario s;
    std::vector<OfferedFile> files;
    for (int i = 0; i < 50; ++i) files.push_back({ L"\\lib\\part" + std::to_wstring(i) + L".dll", Bytes(3000 + i, i) });
    s.Offer("1.1.0", {}, files);
    Wizard wizard(s);
    ASSERT_TRUE(wizard.hSheet);
    ASSERT_TRUE(wizard.Completes());
    // Fifty files and the update list, each asked for once.
    EXPECT_EQ(51u, s.Requests().size());
    EXPECT_LE(s.Server().ConnectionCount(), kDownloadConnections) << "connections are kept and used again";
}

TEST(TransferRoad, ManySmallFilesAndAFewLargeOnesArriveAndInstallIntact)
{
    UpdateScenario s;
    std::vector<OfferedFile> files;
    for (int i = 0; i < 200; ++i) {
        // Dividing by 50 spreads the 200 small files over the folders p0 to p3. Their sizes grow
        // from 1000 to 8363 bytes, so a mix-up between two of them shows in the length too.
        files.push_back({ L"\\parts\\p" + std::to_wstring(i / 50) + L"\\f" + std::to_wstring(i) + L".dll",
                          Bytes(1000 + 37 * i, i) });
        // True for 35, 105 and 175: three large files among the small ones, which makes 203 in
        // all.
        if (i % 70 == 35) files.push_back({ L"\\data\\large" + std::to_wstring(i) + L".dat", Bytes(kLargeFileSize + 4096 * i, i) });
    }
    s.Offer("1.1.0", {}, files);
    {
        Wizard wizard(s);
        ASSERT_TRUE(wizard.hSheet);
        ASSERT_TRUE(wizard.Completes());
        EXPECT_EQ(L"100%", ControlText(CurrentPage(wizard.hSheet), 1020)) << "the total is exact";
        ASSERT_TRUE(wizard.Finishes());
    }
    // The staging folder as a download over one connection leaves it: the
    // files under their names, and in the work folder only the record.
    std::vector<std::wstring> staged = ListFiles(s.InstallPath(L"\\update"));
    // 203 files and the manifest make 204. A temporary file left in the work folder would raise
    // the count.
    EXPECT_EQ(files.size() + 1, staged.size());
    EXPECT_EQ(1, std::count(staged.begin(), staged.end(), std::wstring(L"\\update\\manifest")));
    for (const OfferedFile& file : files) EXPECT_EQ(file.bytes, ReadFile(s.InstallPath(L"\\update" + file.path)));
    EXPECT_LE(s.Server().ConnectionCount(), kDownloadConnections);

    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install()));
    for (const OfferedFile& file : files) EXPECT_EQ(file.bytes, ReadFile(s.InstallPath(file.path)));
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
}

TEST(TransferRoad, NamesOutsideAsciiAreDownloadedAndInstalled)
{
    UpdateScenario s;
    // The first name needs a single accented letter, the second is Japanese. Both must survive the
    // way through the list, the URL and the file system.
    const std::wstring cafe = L"\\plugins\\caf\u00e9.dll", file = L"\\\u30d5\u30a1\u30a4\u30eb.dll";
    s.Offer("1.1.0", {}, { { cafe, "caf\xC3\xA9 1.1.0" }, { file, "file 1.1.0" } });
    {
        Wizard wizard(s);
        ASSERT_TRUE(wizard.hSheet);
        ASSERT_TRUE(wizard.Completes());
        ASSERT_TRUE(wizard.Finishes());
    }
    // The request for the update list is taken off, which leaves one for each file.
    EXPECT_EQ(2u, s.Requests().size() - 1);
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install()));
    EXPECT_EQ("caf\xC3\xA9 1.1.0", ReadFile(s.InstallPath(cafe)));
    EXPECT_EQ("file 1.1.0", ReadFile(s.InstallPath(file)));
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
    // "/install" starts Quillora as it ends; it must have started before the
    // scenario asks it to quit.
    WaitUntil([&] { return s.QuilloraStarts() >= 1; }, 5000);
    // Exactly one, as this test does not start Quillora itself.
    EXPECT_EQ(1, s.QuilloraStarts());
}

TEST(TransferRoad, NamesWithUrlCharactersArePublishedDownloadedAndInstalled)
{
    // "a%41.dat" and "aA.dat" are two files; "%" and "#" reach the server as
    // themselves, not as an escape or the end of the path.
    const std::vector<std::wstring> names = { L"\\100%.dat", L"\\a%41.dat", L"\\aA.dat", L"\\docs\\no#1.dat",
                                              L"\\semi;colon.dat" };
    UpdateScenario s;
    TempFolder release(L"rel");
    // Each file holds its own name. "%41" is the escape for "A", so if "a%41.dat" were decoded on
    // the way, it would arrive with the content of "aA.dat" and be noticed.
    for (size_t i = 0; i < names.size(); ++i) WriteFile(release.Path() + names[i], "1.1.0 of " + Utf8(names[i]));
    std::wstring output;
    ASSERT_EQ(0, PublishRelease(release.Path(), L"1.1.0", {}, s.Server().Path(), &output))
        << std::string(output.begin(), output.end());
    // The pack of the small files is missing, so that each name reaches the
    // server in its own request.
    const std::string list = ReadFile(s.Server().Path() + L"\\updatelist.xml");
    const size_t nPack = list.find("<pack sha1=\"");
    ASSERT_NE(std::string::npos, nPack);
    // 12 is the length of the text searched for, so the substring starts at the first of the 40
    // hex digits of the SHA-1. The pack's name depends on its content and is known only after
    // publishing.
    const std::string pack = "update-forms/pack-" + list.substr(nPack + 12, 40) + ".bin";
    s.Server().WriteRules("{\"" + pack + "\": {\"status\": 404}}");
    {
        Wizard wizard(s);
        ASSERT_TRUE(wizard.hSheet);
        ASSERT_TRUE(wizard.Completes());
        ASSERT_TRUE(wizard.Finishes());
    }
    std::vector<std::string> requests = s.Requests();
    // Downloads run side by side and reach the server in no fixed order. Comparing the whole
    // sorted list also proves that nothing was asked for twice, the missing pack included.
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ((std::vector<std::string>{ "/100%.dat", "/a%41.dat", "/aA.dat", "/docs/no#1.dat", "/semi;colon.dat",
                                         "/" + pack, "/updatelist.xml" }),
              requests);
    EXPECT_EQ(0u, RunProgram(s.Updater(), L"/install", s.Install()));
    for (const std::wstring& name : names) EXPECT_EQ("1.1.0 of " + Utf8(name), ReadFile(s.InstallPath(name)));
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
    WaitUntil([&] { return s.QuilloraStarts() >= 1; }, 5000);
}
