// The publisher's controls for release engineers: a phased rollout and the
// oldest Windows a release runs on, written into the list's root, each
// file's SHA-256 beside its fingerprint, and the refusal of bad values.
#include "Publish.h"
#include "UpdateScenario.h"
#include "UpdateList.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// What a published list gives when it is read back through LoadUpdateList. bLoaded starts false,
// so a test that asserts it first can tell a list that failed to load from one whose terms are
// merely empty.
struct ReadList {
    bool bLoaded = false;
    CString strVersion;
    std::vector<CString> features;
    ListTerms terms;
    UpdateItem root;
};

void Load(const std::wstring& path, ReadList& list)
{
    // The root gets its type before the call, as in the other list readers of these tests. The
    // update item of the list then hangs below this root as its first sub-item.
    list.root.m_nType = ItemTypeUpdate;
    list.bLoaded = LoadUpdateList(path.c_str(), list.strVersion, list.features, list.root, &list.terms);
}

// Gives the date as four, two and two digits with leading zeros, for example 2026-03-05, the form
// that --published takes. GetSystemTime reads UTC, so the expected date does not depend on the
// machine's time zone. The ten characters and the closing zero fit into the 16.
std::wstring TodayUtc()
{
    SYSTEMTIME now = {};
    GetSystemTime(&now);
    wchar_t sz[16];
    wsprintfW(sz, L"%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
    return sz;
}
}

TEST(PublisherControls, RolloutMinimumWindowsAndSha256AreWrittenForTheUpdater)
{
    TempFolder temp(L"pbc");
    const std::wstring release = temp / L"release";
    MakeFolders(release + L"\\bin");
    WriteFile(release + L"\\quillora.dat", "data");
    // The checks below rebuild this content from the same expression, so the expected SHA-256 is
    // computed from the bytes meant to be in the file and not from a second read of it.
    WriteFile(release + L"\\bin\\tool.dll", std::string(70000, 't'));

    std::wstring output;
    // The minimum goes in as 06.1 and is expected back as 6.1, which shows that the publisher
    // writes the numbers it parsed and does not copy the argument's text.
    ASSERT_EQ(0u, RunPublisher({ release, L"1.2.0", L"--list", temp / L"a.xml", L"--rollout-days", L"7", L"--published",
                                 L"2026-12-01", L"--min-windows", L"06.1" }, &output)) << output;
    ReadList a;
    Load(temp / L"a.xml", a);
    ASSERT_TRUE(a.bLoaded);
    EXPECT_EQ(CString(L"2026-12-01"), a.terms.strPublished);
    EXPECT_EQ(CString(L"7"), a.terms.strRolloutDays);
    EXPECT_EQ(CString(L"6.1"), a.terms.strMinWindows) << "written as Windows reports it";
    // The entries are reached by position: the bin folder is expected at index 0 of the update
    // item and quillora.dat at index 1. A change in the publisher's sort order would break these
    // lookups; the path check on tool.dll shows that the intended item was taken.
    const UpdateItem& update = *a.root.GetSubItem(0);
    const UpdateItem& tool = *update.GetSubItem(0)->GetSubItem(0);
    const UpdateItem& data = *update.GetSubItem(1);
    EXPECT_EQ(CString(L"\\bin\\tool.dll"), tool.m_strPath);
    EXPECT_EQ(Utf8ToWide(Sha256Hex(std::string(70000, 't'))), tool.m_strSha256);
    EXPECT_EQ(Utf8ToWide(Sha256Hex("data")), data.m_strSha256);
    EXPECT_NE(std::wstring::npos, output.find(L"rollout: over 7 day(s) from 2026-12-01")) << output;

    // Without a date the rollout begins today; without the options the root
    // carries neither, and the same release gives the same bytes.
    ASSERT_EQ(0u, RunPublisher({ release, L"1.2.0", L"--list", temp / L"b.xml", L"--rollout-days", L"30" }, &output)) << output;
    ReadList b;
    Load(temp / L"b.xml", b);
    EXPECT_EQ(CString(TodayUtc()), b.terms.strPublished);
    EXPECT_TRUE(b.terms.strMinWindows.IsEmpty());
    // The two runs differ in the output path alone. Equal bytes then show that neither that path
    // nor a value that changes between runs, such as the time, gets into a list without a rollout.
    ASSERT_EQ(0u, RunPublisher({ release, L"1.2.0", L"--list", temp / L"c.xml" }, &output)) << output;
    ASSERT_EQ(0u, RunPublisher({ release, L"1.2.0", L"--list", temp / L"d.xml" }, &output)) << output;
    const std::string plain = ReadFile(temp / L"c.xml");
    EXPECT_EQ(plain, ReadFile(temp / L"d.xml"));
    // The raw text is searched here because parsed terms could not settle it: an attribute written
    // with an empty value would read back as an empty string, just like one that is absent.
    EXPECT_EQ(std::string::npos, plain.find("rollout-days")) << plain;
    EXPECT_EQ(std::string::npos, plain.find("published=")) << plain;
    EXPECT_EQ(std::string::npos, plain.find("min-windows")) << plain;
    // The pattern covers the start tag from its name to the closing bracket, so it also fails if
    // this item carries another attribute beside sha256.
    EXPECT_NE(std::string::npos, plain.find("<item sha256=\"" + Sha256Hex("data") + "\">")) << plain;
}

// One run with good values comes first, then each bad case runs against the same release and list
// path. Without the good run, a release that fails for some unrelated reason could make the
// refusals below pass.
TEST(PublisherControls, BadValuesAreRefusedAndNothingIsWritten)
{
    TempFolder temp(L"pbc");
    const std::wstring release = temp / L"release", list = temp / L"updatelist.xml";
    MakeFolders(release);
    WriteFile(release + L"\\a.txt", "a");
    ASSERT_EQ(0u, RunPublisher({ release, L"1.1.0", L"--list", list, L"--rollout-days", L"7", L"--min-windows", L"10.0" }));
    // The list has to go before the loop. Each case checks that this path does not exist, and a
    // list left here would offer 1.1.0 already, so that publishing 1.1.0 again could be refused
    // for its version and not for the bad value.
    ASSERT_TRUE(DeleteFileW(list.c_str())) << "the good values are taken";
    // Every value that the updater could not read, which would hold the
    // release back on every install.
    const std::vector<std::vector<std::wstring>> kCases = {
        { L"--rollout-days", L"0" },
        { L"--rollout-days", L"31" },
        { L"--rollout-days", L"-3" },
        { L"--rollout-days", L"-1" },
        { L"--rollout-days", L"seven" },
        { L"--rollout-days", L"abc" },
        { L"--rollout-days", L"7.5" },
        { L"--rollout-days", L" 5" },
        { L"--rollout-days", L"" },
        { L"--rollout-days" },
        { L"--rollout-days", L"7", L"--published", L"2026-02-30" },
        { L"--rollout-days", L"7", L"--published", L"2026/12/01" },
        { L"--rollout-days", L"7", L"--published", L"yesterday" },
        { L"--rollout-days", L"7", L"--published", L"garbage" },
        { L"--rollout-days", L"7", L"--published", L"" },
        { L"--rollout-days", L"7", L"--published", L"1600-12-31" },
        { L"--rollout-days", L"7", L"--published", L"0001-01-01" },
        { L"--published", L"2026-12-01" },   // a date without a rollout
        { L"--min-windows", L"6" },
        { L"--min-windows", L"6.1.7601" },
        { L"--min-windows", L"win7" },
        { L"--min-windows", L"garbage" },
        { L"--min-windows", L"-1.0" },
        { L"--min-windows", L"" },
    };
    // The day counts 0 and 31 are refused here, while 7 above and 30 in the previous test are
    // accepted, so the cases sit right at the upper limit and just below the lowest useful value.
    for (const auto& extra : kCases) {
        std::vector<std::wstring> arguments = { release, L"1.1.0", L"--list", list };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        std::wstring commandLine;
        for (const auto& argument : extra) commandLine += QuoteArgument(argument) + L" ";
        // The case values are plain ASCII, so copying each wide character into a char loses
        // nothing. The release and list arguments are left out of the trace because they are the
        // same for each case.
        SCOPED_TRACE(std::string(commandLine.begin(), commandLine.end()));
        std::wstring output;
        EXPECT_EQ(1u, RunPublisher(arguments, &output)) << output;
        EXPECT_NE(std::wstring::npos, output.find(L"publisher: ")) << output;
        // The message must quote the last argument. For --rollout-days 7 --published 2026-02-30
        // that is the date and not the 7, and for an empty value it is a bare pair of quotes. Two
        // cases skip this check: --rollout-days with nothing after it has no value to name, and
        // the date without a rollout is itself well formed.
        if (extra.size() >= 2 && extra[0] != L"--published") {
            EXPECT_NE(std::wstring::npos, output.find(L"\"" + extra.back() + L"\"")) << "names the value\n" << output;
        }
        EXPECT_FALSE(Exists(list));
    }
}

// The steps build on each other. 1.1.0 and 1.2.0 are published signed into one server folder, a
// pull-back returns it to 1.1.0, and the refused commands then run against what the pull-back
// left. Since the top list offers 1.1.0 by then, a second pull-back to 1.1.0 is not below it.
TEST(PublisherControls, ImportanceAndAPullBackAreWrittenIntoTheRootAndAPullBackOnlySigned)
{
    TempFolder temp(L"pbc");
    const std::wstring release = temp / L"release";
    MakeFolders(release);
    WriteFile(release + L"\\quillora.dat", "data");
    const std::wstring key = BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\a.pem";

    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ release, L"1.2.0", L"--list", temp / L"important.xml", L"--important", L"--required-below",
                                 L"1.1.0" }, &output)) << output;
    ReadList important;
    Load(temp / L"important.xml", important);
    ASSERT_TRUE(important.bLoaded);
    EXPECT_EQ(CString(L"yes"), important.terms.strImportant);
    EXPECT_EQ(CString(L"1.1.0"), important.terms.strRequiredBelow);
    EXPECT_TRUE(important.terms.strDowngrade.IsEmpty());

    // 1.2.0 is out; the publisher returns installs to 1.1.0, which needs no
    // second mention of the version.
    const std::wstring www = temp / L"www";
    // 1.1.0 has to go in before 1.2.0, because a version that is not higher than the one in place
    // is refused. Publishing 1.2.0 last also makes it the release that the pull-back reads as its
    // upper bound.
    ASSERT_EQ(0u, RunPublisher({ release, L"1.1.0", L"--server-folder", www, L"--sign", key }, &output)) << output;
    ASSERT_EQ(0u, RunPublisher({ release, L"1.2.0", L"--server-folder", www, L"--sign", key }, &output)) << output;
    // A list nobody signed, put in the line's folder, names no release to pull back.
    WriteFile(www + L"\\lines\\1.1\\updatelist.xml", "<update version=\"99999.0.0\"></update>");
    // The unsigned list in the line's folder claims 99999.0.0. If the publisher took the highest
    // version it could find there, the output and strDowngradeUpTo would name that number and not
    // 1.2.0.
    ASSERT_EQ(0u, RunPublisher({ release, L"--pull-back-to", L"1.1.0", L"--server-folder", www, L"--sign", key }, &output))
        << output;
    EXPECT_NE(std::wstring::npos, output.find(L"pulled back: installs above 1.1.0, up to 1.2.0, return to it")) << output;
    ReadList pulledBack;
    Load(www + L"\\updatelist.xml", pulledBack);
    ASSERT_TRUE(pulledBack.bLoaded);
    EXPECT_EQ(CString(L"1.1.0"), pulledBack.strVersion);
    EXPECT_EQ(CString(L"allowed"), pulledBack.terms.strDowngrade);
    EXPECT_EQ(CString(L"1.2.0"), pulledBack.terms.strDowngradeUpTo) << "the release it pulls back";
    EXPECT_TRUE(pulledBack.terms.strImportant.IsEmpty());
    // The line's own folder, which offered 1.1.0 already, carries the pull-back too.
    ReadList line;
    Load(www + L"\\lines\\1.1\\updatelist.xml", line);
    ASSERT_TRUE(line.bLoaded);
    EXPECT_EQ(CString(L"1.1.0"), line.strVersion);
    EXPECT_EQ(CString(L"allowed"), line.terms.strDowngrade);
    EXPECT_EQ(CString(L"1.2.0"), line.terms.strDowngradeUpTo);

    // Each case holds the text for the trace, the command line and a phrase that the output must
    // contain. Those that name a list share x.xml, which no earlier step creates, so one check
    // after each run is enough for all of them.
    struct Refusal { const char* what; std::vector<std::wstring> arguments; const wchar_t* said; } refusals[] = {
        { "unsigned", { release, L"--pull-back-to", L"1.0.0", L"--list", temp / L"x.xml" }, L"needs --sign" },
        { "not below the list it replaces", { release, L"--pull-back-to", L"1.1.0", L"--server-folder", www, L"--sign", key },
          L"is not below it" },
        { "two versions", { release, L"1.0.0", L"--pull-back-to", L"0.9.0", L"--list", temp / L"x.xml", L"--sign", key },
          L"is not the one of --pull-back-to" },
        { "important", { release, L"--pull-back-to", L"1.0.0", L"--list", temp / L"x.xml", L"--sign", key, L"--important" },
          L"does not go with --important" },
        { "for a line alone", { release, L"--pull-back-to", L"1.0.0", L"--server-folder", www, L"--sign", key, L"--line-only" },
          L"does not go with --line-only" },
        { "required-below no version", { release, L"1.2.0", L"--list", temp / L"x.xml", L"--required-below", L"1.1" },
          L"needs a version of three numbers" },
        { "no list it replaces, so no release it pulls back",
          { release, L"--pull-back-to", L"1.0.0", L"--list", temp / L"x.xml", L"--sign", key },
          L"--pull-back-to needs the list it replaces" },
        { "pull back to no version", { release, L"--pull-back-to", L"latest", L"--list", temp / L"x.xml", L"--sign", key },
          L"needs a version of three numbers" },
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(1u, RunPublisher(r.arguments, &output)) << output;
        EXPECT_NE(std::wstring::npos, output.find(r.said)) << output;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((temp / L"x.xml").c_str()));
    }
    // Two of the refused commands aim at www itself. Had the one with --line-only gone through at
    // the top, the version read here would be 1.0.0.
    Load(www + L"\\updatelist.xml", pulledBack);
    EXPECT_EQ(CString(L"1.1.0"), pulledBack.strVersion) << "a refused run writes nothing";
}
