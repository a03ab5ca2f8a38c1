// The publisher against what a web server serves: --verify fetches a
// published folder as an install does and says, file by file, what is
// wrong with it; --live-url holds the version to the list installs see now.
#include "Publish.h"
#include "TestServer.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>

using namespace testsupport;

namespace {
// Publishes folders, damages them or sets rules for their server, then runs the publisher again
// and checks its exit code and printed text. Published makes the signed folder in its constructor,
// and its Verify runs the check against that same folder, so a test puts its damage between the
// two. RowOf cuts one path's line out of the output, which ties an expectation to that file and
// not to a word printed elsewhere. In these tests exit code 0 goes with a good or accepted folder,
// warnings included, and 1 with a fault or a refusal.
std::wstring Fixture(const std::wstring& name)
{
    return BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\" + name;
}

std::string Narrow(const std::wstring& text)
{
    // Each character is cut to one byte, which keeps ASCII only; the result goes into messages,
    // not into comparisons.
    return std::string(text.begin(), text.end());
}

std::wstring FixtureKey(const wchar_t* pszName)
{
    // The key is passed on as the file holds it, with nothing trimmed, because it becomes a
    // command-line argument.
    const std::string text = ReadFile(Fixture(std::wstring(pszName) + L".pub"));
    return std::wstring(text.begin(), text.end());
}

// Pseudo-random bytes, so that a compressed copy is smaller but not tiny.
std::string TextBytes(size_t nCount)
{
    std::string bytes;
    // The numbers jump about but are the same on each run: n = 12 gives 95028, and n = 13 gives
    // 102947 % 100003 = 2944.
    for (unsigned n = 1; bytes.size() < nCount; ++n) bytes += "layer table entry " + std::to_string(n * 7919u % 100003u) + "\n";
    // The loop ends at or past the wanted size; this cuts the last line so that the length is
    // exact, as tests compare it with printed sizes.
    bytes.resize(nCount);
    return bytes;
}

// The table row of one path, as --verify printed it; empty when there is none.
std::wstring RowOf(const std::wstring& output, const std::wstring& path)
{
    size_t nStart = 0;
    while (nStart < output.size()) {
        size_t nEnd = output.find(L'\n', nStart);
        // A last line without a line end is still looked at.
        if (nEnd == std::wstring::npos) nEnd = output.size();
        const std::wstring line = output.substr(nStart, nEnd - nStart);
        // A row starts with two spaces, the path and a space. The closing space matters: without
        // it "updatelist.xml" would also match the row of "updatelist.xml.sig". A line shorter
        // than the prefix just compares unequal.
        if (line.compare(0, 2 + path.size() + 1, L"  " + path + L" ") == 0) return line;
        nStart = nEnd + 1;
    }
    return std::wstring();
}

// Every path under the served folder, with "/", but the server's own logs and rules.
std::vector<std::wstring> ServedPaths(const ServedFolder& folder)
{
    std::vector<std::wstring> paths;
    // Taken by value, since the path is rewritten in place: "\plugins\layers.dll" becomes
    // "plugins/layers.dll", the form the rows use.
    for (std::wstring file : ListFiles(folder.Path())) {
        std::replace(file.begin(), file.end(), L'\\', L'/');
        file.erase(0, 1);
        // The leading separator is gone by now, so this tests the first letter of the top-level
        // name; an underscore deeper down does not exclude a file.
        if (file[0] != L'_') paths.push_back(file);
    }
    return paths;
}

// A release of a program and a plug-in, published signed into a served folder.
struct Published {
    TempFolder release{ L"rel" };
    ServedFolder served{ L"pubv" };
    std::wstring output;
    // The publisher's exit code is kept for the test to assert, because gtest's ASSERT macros
    // return from the function and cannot be used in a constructor.
    DWORD dwPublished = 0;

    // Arguments given here replace the default and are not added to it: a test that passes its own
    // list, even an empty one, publishes without the 30 days unless it names an expiry itself.
    explicit Published(const std::vector<std::wstring>& extra = { L"--expires-in", L"30" })
    {
        // These 13 bytes are the size that the good-folder test looks for in the row.
        WriteFile(release / L"quillora.exe", "program 1.1.0");
        MakeFolders(release / L"plugins");
        WriteFile(release / L"plugins\\layers.dll", TextBytes(60000));
        std::vector<std::wstring> arguments = { release.Path(), L"1.1.0", L"--server-folder", served.Path(), L"--sign",
                                                Fixture(L"a.pem") };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        dwPublished = RunPublisher(arguments, &output);
    }

    DWORD Verify(std::wstring& verified, const std::vector<std::wstring>& extra = {}, bool bHttps = false) const
    {
        // The extra arguments follow the URL, and without a --list-key among them the check uses
        // the key the folder itself serves.
        std::vector<std::wstring> arguments = { L"--verify", bHttps ? served.HttpsUrl() : served.HttpUrl() };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunPublisher(arguments, &verified);
    }
};
}

TEST(PublishedCheck, AWholeFolderHasAGoodRowForEveryFileItServes)
{
    Published published;
    ASSERT_EQ(0u, published.dwPublished) << Narrow(published.output);
    const std::vector<std::wstring> served = ServedPaths(published.served);
    // The loop below checks whatever is served, so without this a publish that made no compressed
    // copy would pass unnoticed.
    ASSERT_TRUE(std::any_of(served.begin(), served.end(), [](const std::wstring& p) { return p.find(L".xz") != std::wstring::npos; }))
        << "a compressed copy to check";

    // The folder's own key, the key installs are given, and over HTTPS as installs fetch it.
    const struct { const char* what; std::vector<std::wstring> extra; bool bHttps; } ways[] = {
        { "with the folder's key", {}, false },
        { "with --list-key", { L"--list-key", FixtureKey(L"a") }, false },
        { "over HTTPS", {}, true },
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        const std::vector<std::wstring>& extra = way.extra;
        std::wstring output;
        EXPECT_EQ(0u, published.Verify(output, extra, way.bHttps)) << Narrow(output);
        std::printf("%s", Narrow(output).c_str());
        for (const std::wstring& path : served) {
            // With a key given on the command line, no row is demanded for the folder's own key
            // file.
            if (path == L"updatelist.key" && !extra.empty()) continue;
            const std::wstring row = RowOf(output, path);
            EXPECT_FALSE(row.empty()) << Narrow(path) << " has a row";
            // An empty row would pass here too, as find gives npos for it; the check above is what
            // catches a missing row.
            EXPECT_EQ(std::wstring::npos, row.find(L"FAULT")) << Narrow(row);
        }
        EXPECT_NE(std::wstring::npos, RowOf(output, L"quillora.exe").find(L" 200 ")) << "status";
        // The spaces on both sides make this match a whole column, so 130 or 213 would not do.
        EXPECT_NE(std::wstring::npos, RowOf(output, L"quillora.exe").find(L" 13 ")) << "size";
        EXPECT_NE(std::wstring::npos, RowOf(output, L"plugins/layers.dll").find(L" OK ")) << "digests";
        EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml.sig").find(L" OK ")) << "the signature verifies";
        EXPECT_NE(std::wstring::npos, output.find(L"row(s) good")) << Narrow(output);
    }

    // Another key than the one that signed: the signature's row is the fault.
    std::wstring output;
    // The folder was signed with a.pem, so key c fails on the signature while the files still
    // match the digests in the list.
    EXPECT_EQ(1u, published.Verify(output, { L"--list-key", FixtureKey(L"c") })) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml.sig").find(L"FAULT: does not verify")) << Narrow(output);
    EXPECT_EQ(std::wstring::npos, RowOf(output, L"quillora.exe").find(L"FAULT")) << Narrow(output);
}

TEST(PublishedCheck, AHalfUploadedFolderIsAFaultRowByRow)
{
    Published published;
    ASSERT_EQ(0u, published.dwPublished) << Narrow(published.output);
    const std::vector<std::wstring> served = ServedPaths(published.served);
    // Takes the first compressed copy outside "lines/", so the test need not know its name and the
    // damage falls on the top folder, which is the one verified.
    const auto form = std::find_if(served.begin(), served.end(), [](const std::wstring& p) {
        return p.find(L".xz") != std::wstring::npos && p.compare(0, 6, L"lines/") != 0;
    });
    ASSERT_NE(served.end(), form);
    std::wstring formFile = *form;
    // Rows and URLs use "/", the disk path needs "\"; the original spelling in *form is kept for
    // the lookup in the rows below.
    std::replace(formFile.begin(), formFile.end(), L'/', L'\\');
    const std::wstring root = published.served.Path() + L"\\";

    // As an upload that stopped half-way, or was made in the wrong order, leaves it.
    ASSERT_TRUE(DeleteFileW((root + formFile).c_str()));
    // Cuts the 60000 bytes to 25000, the two numbers expected in the row.
    WriteFile(root + L"plugins\\layers.dll", ReadFile(root + L"plugins\\layers.dll").substr(0, 25000));
    // The same 13 bytes in length as the published file, so the size agrees and only the digest
    // can show the change.
    WriteFile(root + L"quillora.exe", "program 1.1.X");
    ASSERT_TRUE(DeleteFileW((root + L"updatelist.xml.sig").c_str()));

    std::wstring output;
    EXPECT_EQ(1u, published.Verify(output)) << Narrow(output);
    std::printf("%s", Narrow(output).c_str());
    // A path may appear twice, once for its status or size column and once for the verdict. The
    // list and the key were left alone and must still be ok.
    const struct { std::wstring path; const wchar_t* says; } rows[] = {
        { *form, L" 404 " },
        { *form, L"FAULT: missing" },
        { L"plugins/layers.dll", L"25000 of 60000" },
        { L"plugins/layers.dll", L"FAULT: shorter than listed" },
        { L"quillora.exe", L" fault " },
        { L"quillora.exe", L"FAULT: SHA-1" },
        { L"updatelist.xml.sig", L" 404 " },
        { L"updatelist.xml.sig", L"FAULT: missing" },
        { L"updatelist.xml", L" ok: version 1.1.0" },
        { L"updatelist.key", L" ok: key " },
    };
    for (const auto& r : rows) {
        EXPECT_NE(std::wstring::npos, RowOf(output, r.path).find(r.says)) << Narrow(r.path) << " says " << Narrow(r.says)
                                                                             << "\n" << Narrow(output);
    }
    // One for each piece of damage above: the deleted copy, the shortened plug-in, the changed
    // program and the deleted signature.
    EXPECT_NE(std::wstring::npos, output.find(L"4 fault(s)")) << Narrow(output);
}

TEST(PublishedCheck, EveryReadIsBoundedAndTheExpiryIsChecked)
{
    // The rows that send too much need only say FAULT. The last two show that a near expiry is a
    // warning that leaves the exit code at 0: three days away warns, seven does not.
    struct Case {
        const char* what;
        const char* rules;               // the served folder's rules
        std::vector<std::wstring> extra; // for the publish
        DWORD dwExit;
        const wchar_t* path;             // the row that says it
        const wchar_t* says;
    } cases[] = {
        { "a file sent far longer than listed", R"({"quillora.exe": {"endless_length": 2000000000}})", {}, 1,
          L"quillora.exe", L"FAULT" },
        { "a signature larger than any", R"({"updatelist.xml.sig": {"endless_length": 1000000}})", {}, 1,
          L"updatelist.xml.sig", L"FAULT" },
        { "a list larger than the updater takes", R"({"updatelist.xml": {"endless_length": 2000000000}})", {}, 1,
          L"updatelist.xml", L"FAULT" },
        { "a file sent without a length", R"({"quillora.exe": {"no_length": true}})", {}, 1, L"quillora.exe",
          L"FAULT: the server sent it without a length" },
        { "a file refused", R"({"quillora.exe": {"status": 403}})", {}, 1, L"quillora.exe", L" 403 " },
        { "a list that expires in three days", "{}", { L"--expires-in", L"3" }, 0, L"updatelist.xml", L"warning: " },
        { "a list that expires in a week", "{}", { L"--expires-in", L"7" }, 0, L"updatelist.xml", L"ok: " },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh publish per case, so no rule or expiry carries over from the one before.
        Published published(c.extra);
        ASSERT_EQ(0u, published.dwPublished) << Narrow(published.output);
        // Set after the publish, so the rules change only what the server sends and the files on
        // disk stay whole.
        published.served.WriteRules(c.rules);
        std::wstring output;
        EXPECT_EQ(c.dwExit, published.Verify(output)) << Narrow(output);
        EXPECT_NE(std::wstring::npos, RowOf(output, c.path).find(c.says)) << Narrow(output);
    }

    // An expired signed list (openssl's) is a fault of its own.
    ServedFolder expired(L"pubx");
    expired.WriteFile(L"updatelist.xml", ReadFile(Fixture(L"expired.xml")));
    expired.WriteFile(L"updatelist.xml.sig", ReadFile(Fixture(L"expired.xml.a.sig")));
    expired.WriteFile(L"quillora.dat", "1.1.0 data");
    std::wstring output;
    EXPECT_EQ(1u, RunPublisher({ L"--verify", expired.HttpUrl(), L"--list-key", FixtureKey(L"a") }, &output)) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml").find(L"FAULT")) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml").find(L"expired on 2001-01-01")) << Narrow(output);
    // Expiry and signature are judged apart: the list is out of date, yet its signature and its
    // file are still good.
    EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml.sig").find(L" OK ")) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"quillora.dat").find(L" OK ")) << Narrow(output);

    // A list whose one item installs refuse updates nobody: never "good".
    ServedFolder refused(L"pubr");
    // The path climbs out of the install folder with "..". It is the only item, so an install that
    // refuses it has nothing left to update.
    refused.WriteFile(L"updatelist.xml", "<update version=\"1.1.0\"><item><path>..\\secret\\s.txt</path>"
                                         "<size>1</size></item></update>");
    EXPECT_EQ(1u, RunPublisher({ L"--verify", refused.HttpUrl() }, &output)) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml").find(L"FAULT: version 1.1.0; 1 item(s) that installs refuse"))
        << Narrow(output);
    EXPECT_NE(std::wstring::npos, output.find(L"..\\secret\\s.txt\" is not a plain relative path")) << Narrow(output);
}

TEST(PublishedCheck, TheLiveListHoldsTheVersionBackEvenIntoAFreshFolder)
{
    ServedFolder live(L"publ");
    live.WriteFile(L"updatelist.xml", ReadFile(Fixture(L"list.xml")));   // offers 1.1.0
    // Stays empty, so its server answers but has no list to give, unlike the unreachable address
    // below.
    ServedFolder missing(L"publ");
    ServedFolder notAList(L"publ");
    notAList.WriteFile(L"updatelist.xml", "<html>Welcome</html>");
    // Nothing is expected to listen on port 1, so the connection fails; 12029 is the Windows
    // Internet error for a connection that could not be made.
    const std::wstring unreachable = L"http://127.0.0.1:1/update/";
    // The two switches cover different refusals: --replace-newer lets a version through that is
    // not higher than the live one, --live-optional goes on when no list could be fetched.
    struct Case {
        const char* what;
        std::wstring url;
        const wchar_t* version;
        std::vector<std::wstring> extra;
        DWORD dwExit;
        const wchar_t* says;
    } cases[] = {
        { "a lower version", live.HttpUrl(), L"1.0.5", {}, 1, L"already offers version 1.1.0, and 1.0.5 is not higher" },
        { "the same version", live.HttpUrl(), L"1.1.0", {}, 1, L"--replace-newer" },
        { "the same version, replaced on purpose", live.HttpUrl(), L"1.1.0", { L"--replace-newer" }, 0, L"(--replace-newer)" },
        { "a higher version", live.HttpUrl(), L"1.2.0", {}, 0, L"offers version 1.1.0" },
        { "no list there", missing.HttpUrl(), L"1.2.0", {}, 1, L"--live-optional" },
        { "no list there, the first release", missing.HttpUrl(), L"1.2.0", { L"--live-optional" }, 0, L"not checked" },
        { "a page that is no list", notAList.HttpUrl(), L"1.2.0", {}, 1, L"no update list" },
        { "no server", unreachable, L"1.2.0", {}, 1, L"error 12029" },
        { "no server, told to go on", unreachable, L"1.2.0", { L"--live-optional" }, 0, L"not checked" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp(L"publ");
        MakeFolders(temp / L"rel");
        WriteFile(temp / L"rel\\quillora.dat", "1.2.0 data");
        // Named but not created, so there is no earlier list in the target to compare with, and a
        // refusal can only come from the live URL.
        const std::wstring fresh = temp / L"fresh";
        std::vector<std::wstring> arguments = { temp / L"rel", c.version, L"--server-folder", fresh, L"--live-url", c.url };
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        std::wstring output;
        EXPECT_EQ(c.dwExit, RunPublisher(arguments, &output)) << Narrow(output);
        EXPECT_NE(std::wstring::npos, output.find(c.says)) << Narrow(output);
        // Checked both ways: a refused run must leave no list behind, and an accepted one, a
        // deliberate replacement included, must write it.
        EXPECT_EQ(c.dwExit == 0, Exists(fresh + L"\\updatelist.xml")) << "written only when the version goes up";
    }
}

TEST(PublishedCheck, ARotatedFolderIsCheckedWithTheKeyItsChainEndsAt)
{
    // Signs with key a and hands over to key c in the same publish.
    Published published({ L"--rotate-to", Fixture(L"c.pem") });
    ASSERT_EQ(0u, published.dwPublished) << Narrow(published.output);
    // The fixture has no line end, while the published key file has one.
    EXPECT_EQ(ReadFile(Fixture(L"c.pub")) + "\n", ReadFile(published.served.Path() + L"\\updatelist.key"))
        << "the folder records the key it rotated to";

    std::wstring output;
    // No key is given, so the check takes the folder's own, which is now c, the one the chain ends
    // at.
    EXPECT_EQ(0u, published.Verify(output)) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"listkeys.xml").find(L" OK ")) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml.sig").find(L" OK ")) << Narrow(output);

    // Checked with the key the chain retired: both rows say so.
    EXPECT_EQ(1u, published.Verify(output, { L"--list-key", FixtureKey(L"a") })) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"listkeys.xml").find(L"FAULT")) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"listkeys.xml").find(L"installs that take it trust only")) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml.sig").find(L"FAULT: does not verify")) << Narrow(output);

    // A chain that is not one is refused by installs, and here.
    published.served.WriteFile(L"listkeys.xml", "<listkeys format=\"1\"><rotation number=\"2\"/></listkeys>");
    EXPECT_EQ(1u, published.Verify(output)) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"listkeys.xml").find(L"FAULT: installs refuse it")) << Narrow(output);
}

// An older line's folder is checked with the base URL of that folder: its
// key and chain are the top's, as installs held at that line fetch them.
// After a rotation its list verifies with the new key; the retired key's
// signature there is the fault.
TEST(PublishedCheck, AnOlderLinesFolderIsCheckedWithTheTopsKeyAndChain)
{
    Published published;
    ASSERT_EQ(0u, published.dwPublished) << Narrow(published.output);
    // Read now, while it is still the signature by key a; the second publish signs this line's
    // list again with key c.
    const std::string retiredSignature = ReadFile(published.served.Path() + L"\\lines\\1.1\\updatelist.xml.sig");
    // An empty read would make the last check below test an empty file and not a retired
    // signature.
    ASSERT_FALSE(retiredSignature.empty());
    TempFolder release(L"rel");
    WriteFile(release / L"quillora.exe", "program 1.2.0");
    std::wstring output;
    // Goes into the same served folder, so 1.2.0 takes the top place while the 1.1 line stays
    // under lines/1.1, and the key changes in the same run.
    ASSERT_EQ(0u, RunPublisher({ release.Path(), L"1.2.0", L"--server-folder", published.served.Path(), L"--sign",
                                 Fixture(L"a.pem"), L"--rotate-to", Fixture(L"c.pem") }, &output))
        << Narrow(output);

    const std::wstring line = published.served.HttpUrl() + L"lines/1.1/";
    EXPECT_EQ(0u, RunPublisher({ L"--verify", line }, &output)) << Narrow(output);
    const struct { const wchar_t* path; const wchar_t* says; } rows[] = {
        { L"updatelist.xml", L" ok: version 1.1.0" },
        { L"../../updatelist.key", L" ok: key " },
        { L"../../listkeys.xml", L" OK " },
        { L"updatelist.xml.sig", L" OK " },
        { L"quillora.exe", L" OK " },
        { L"plugins/layers.dll", L" OK " },
    };
    // Paths are relative to the line's own folder: the program and plug-in are named plainly,
    // while the key and chain are reached two levels up.
    for (const auto& r : rows)
        EXPECT_NE(std::wstring::npos, RowOf(output, r.path).find(r.says)) << Narrow(r.path) << "\n" << Narrow(output);
    EXPECT_TRUE(RowOf(output, L"lines/1.1/updatelist.xml").empty()) << "a line's folder has no lines of its own";

    // Only the signature goes back to the old one; list, files, key and chain stay, so the fault
    // can come from nothing else.
    WriteFile(published.served.Path() + L"\\lines\\1.1\\updatelist.xml.sig", retiredSignature);
    EXPECT_EQ(1u, RunPublisher({ L"--verify", line }, &output)) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml.sig").find(L"FAULT: does not verify")) << Narrow(output);
}

// Every request of the publisher has an overall deadline, 60 s and 1 s per
// MiB it may bring: a signature (at most 256 bytes) trickled at a byte a
// second runs out of it at 61 s, and the check goes on with the next row.
TEST(PublishedCheck, ARequestTrickledPastItsDeadlineIsAFaultThatNamesIt)
{
    Published published;
    ASSERT_EQ(0u, published.dwPublished) << Narrow(published.output);
    // At this rate some 61 bytes arrive before the deadline, so the test relies on a signature
    // longer than that, and it takes more than a minute to run.
    published.served.WriteRules(R"({"updatelist.xml.sig": {"trickle_bytes_per_s": 1}})");
    std::wstring output;
    EXPECT_EQ(1u, published.Verify(output)) << Narrow(output);
    EXPECT_NE(std::wstring::npos, RowOf(output, L"updatelist.xml.sig").find(L"FAULT: it did not arrive within 61 s"))
        << Narrow(output);
    // A good row here shows that the time-out used up only the signature's own request and not the
    // time for the files.
    EXPECT_NE(std::wstring::npos, RowOf(output, L"quillora.exe").find(L" OK ")) << Narrow(output);
}
