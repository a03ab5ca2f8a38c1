// Release lines in the server folder: 1.1.0, 1.1.1 and 1.2.0 published in
// turn, signed, each with patches from the releases before it. Each release
// writes its line's folder whole; a newer line leaves the older one's as it
// was, and everything an older line's list names is still there.
#include "FileForm.h"
#include "ListSignature.h"
#include "Publish.h"
#include "TestSupport.h"
#include "UpdateItem.h"
#include "UpdateList.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>
#include <map>

using namespace testsupport;

namespace {
using FileMap = std::map<std::wstring, std::string>;

// Test messages and the fingerprints in Listed are narrow strings. UTF-8 keeps characters beyond
// ASCII, which a cast of each wide character would lose.
std::string Narrow(const std::wstring& text)
{
    return Utf8(text);
}

// Line ends at the tail are stripped first; otherwise the search would stop at the final break and
// return an empty string. For "made\r\nKEY\r\n" the text shrinks to "made\r\nKEY", the last break
// is found at index 5, and KEY is returned. Text without a break comes back whole, and empty text
// comes back empty.
std::wstring LastLine(const std::wstring& output)
{
    std::wstring text = output;
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    const size_t n = text.find_last_of(L"\r\n");
    return n == std::wstring::npos ? text : text.substr(n + 1);
}

// Takes a snapshot of a folder that maps each path to its bytes. The paths from ListFiles begin
// with a backslash, so they join to the folder without a separator. Comparing two snapshots finds
// added, missing and changed files in one check.
FileMap FilesBelow(const std::wstring& folder)
{
    FileMap files;
    for (const std::wstring& f : ListFiles(folder)) files[f] = ReadFile(folder + f);
    return files;
}

// Text that compresses and differs a little from release to release, so
// that each release gets compressed copies and patches.
std::string ReleaseText(const std::string& version)
{
    std::string text;
    for (int i = 0; i < 600; ++i) text += "stroke " + std::to_string(i) + " of Quillora " + (i % 97 ? "" : version) + "\n";
    return text;
}

// One thing the list promises: a path below the folder with its leading backslash, and the size
// and SHA-1 the bytes there must have. Plain files and their forms share this shape, so one loop
// can check both.
struct Listed {
    std::wstring path;
    long long nSize;
    std::string sha1;
};

// Every file and form the list names, as the updater reads them.
std::vector<Listed> NamedByList(const std::wstring& list, std::wstring& version)
{
    CString strVersion;
    std::vector<CString> features;
    UpdateItem root;
    root.m_nType = ItemTypeUpdate;
    EXPECT_TRUE(LoadUpdateList(list.c_str(), strVersion, features, root)) << Narrow(list);
    version = strVersion.GetString();
    std::vector<Listed> named;
    // An explicit stack replaces recursion. The order of the results is not sorted, and the
    // callers do not rely on it. The pointers lead into root, which outlives the loop, while the
    // strings put into named are copies that may leave the function.
    std::vector<const UpdateItem*> open{ &root };
    while (!open.empty()) {
        const UpdateItem* pItem = open.back();
        open.pop_back();
        for (const UpdateItem* pSub : pItem->m_subItems) open.push_back(pSub);
        // A container has no bytes of its own to check. Its sub-items were pushed just above, so
        // skipping it here does not lose them.
        if (pItem->IsContainer()) continue;
        named.push_back({ pItem->m_strPath.GetString(), pItem->m_nSize, Narrow(pItem->m_strFingerprint.GetString()) });
        for (const FileForm& form : pItem->m_forms) {
            std::wstring path = L"\\" + std::wstring(GetFormUrlPath(form).GetString());
            for (wchar_t& ch : path) if (ch == L'/') ch = L'\\';
            named.push_back({ path, form.m_nSize, Narrow(form.m_strSha1.GetString()) });
        }
    }
    return named;
}

// The signature is looked for beside the list, under the list's name with .sig added, and one key
// is accepted. Any outcome other than ListSignatureValid gives false; the reason in strProblem is
// dropped.
bool Verifies(const std::wstring& list, const std::wstring& key)
{
    CString strProblem;
    return VerifyListSignature(list.c_str(), (list + L".sig").c_str(), { CString(key.c_str()) }, strProblem) ==
           ListSignatureValid;
}
}

// Publishes three versions in rising order into one server folder and then checks each line's
// folder as an install held at that line would see it: the signature, the version, and the size
// and SHA-1 of each file and form its list names.
TEST(PublisherLines, EachReleaseWritesItsLineAndANewerLineKeepsTheOlderOnesWhole)
{
    TempFolder temp(L"lines");
    const std::wstring key = temp / L"release.pem", server = temp / L"server";
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ L"--new-key", key }, &output)) << Narrow(output);
    // --new-key writes the private key to the file and prints the public key as its last line. The
    // runs below sign with the file, and Verifies checks with the printed text.
    const std::wstring publicKey = LastLine(output);

    const char* const versions[] = { "1.1.0", "1.1.1", "1.2.0" };
    std::vector<std::wstring> earlier;
    FileMap line11Before;
    std::string topListAt111;
    for (const char* pszVersion : versions) {
        const std::wstring version(pszVersion, pszVersion + strlen(pszVersion));
        const std::wstring release = temp / (L"rel-" + version);
        WriteFile(release + L"\\quillora.dat", ReleaseText(pszVersion));
        WriteFile(release + L"\\plugins\\ink.dll", "ink " + std::string(pszVersion));
        // Left the release at 1.2.0: a removal in its list only.
        if (version != L"1.2.0") WriteFile(release + L"\\plugins\\old.dll", "old plugin");
        std::vector<std::wstring> arguments = { release, version, L"--server-folder", server, L"--sign", key };
        // The first run passes no --delta-from, since nothing came before it; 1.1.1 passes one and
        // 1.2.0 passes two.
        for (const std::wstring& e : earlier) arguments.insert(arguments.end(), { L"--delta-from", e });
        // This snapshot has to be taken after 1.1.1 was written and before 1.2.0 runs. Taken any
        // later, it would already hold whatever 1.2.0 had changed in the 1.1 folder.
        if (version == L"1.2.0") line11Before = FilesBelow(server + L"\\lines\\1.1");
        ASSERT_EQ(0u, RunPublisher(arguments, &output)) << Narrow(output);
        // The first three characters give the line's name, 1.1 from 1.1.1. This works while the
        // first two numbers of the versions have one digit each.
        EXPECT_NE(std::wstring::npos, output.find(L"  release line: " + server + L"\\lines\\" + version.substr(0, 3)))
            << Narrow(output);
        // 1.2.0 replaces the top list, so the bytes that 1.1.1 put there must be kept now for the
        // comparison after the loop.
        if (version == L"1.1.1") topListAt111 = ReadFile(server + L"\\updatelist.xml");
        earlier.push_back(release);
    }

    EXPECT_EQ(line11Before, FilesBelow(server + L"\\lines\\1.1")) << "1.2.0 leaves the 1.1 line as it was";
    EXPECT_EQ(topListAt111, ReadFile(server + L"\\lines\\1.1\\updatelist.xml"))
        << "the line keeps the list its newest release had at the top";
    EXPECT_EQ(ReadFile(server + L"\\updatelist.xml"), ReadFile(server + L"\\lines\\1.2\\updatelist.xml"));
    EXPECT_EQ(ReadFile(server + L"\\updatelist.xml.sig"), ReadFile(server + L"\\lines\\1.2\\updatelist.xml.sig"));
    EXPECT_FALSE(Exists(server + L"\\lines\\1.0")) << "no line of a release that was not published";

    const struct {
        const wchar_t* folder;
        const wchar_t* version;
        bool bRemovals;
    } lines[] = { { L"\\lines\\1.1", L"1.1.1", false }, { L"\\lines\\1.2", L"1.2.0", true } };
    for (const auto& line : lines) {
        SCOPED_TRACE(Narrow(line.folder));
        const std::wstring folder = server + line.folder;
        EXPECT_TRUE(Verifies(folder + L"\\updatelist.xml", publicKey));
        std::wstring version;
        const std::vector<Listed> named = NamedByList(folder + L"\\updatelist.xml", version);
        EXPECT_EQ(line.version, version);
        size_t nForms = 0;
        for (const Listed& item : named) {
            SCOPED_TRACE(Narrow(item.path));
            // Starting rfind at position 0 makes it a prefix test, since a match can then begin
            // nowhere else.
            if (item.path.rfind(L"\\update-forms\\", 0) == 0) ++nForms;
            // The bytes come from the line's own folder. A file that lies at the top but is
            // missing here would fail the size and SHA-1 checks.
            const std::string bytes = ReadFile(folder + item.path);
            EXPECT_EQ(item.nSize, static_cast<long long>(bytes.size()));
            EXPECT_EQ(item.sha1, Sha1Hex(bytes));
        }
        EXPECT_GE(nForms, 2u) << "a compressed copy and a patch lie beside the line's files";
        const std::string list = ReadFile(folder + L"\\updatelist.xml");
        EXPECT_EQ(line.bRemovals, list.find("<remove path=\"\\plugins\\old.dll\"") != std::string::npos) << list;
    }
    // The newer line's files replaced the older ones at the top.
    EXPECT_EQ(ReleaseText("1.2.0"), ReadFile(server + L"\\quillora.dat"));
    // The line needs its own copy of this file. 1.2.0 replaced the one at the top, which therefore
    // no longer has the SHA-1 that the 1.1 list names.
    EXPECT_EQ(ReleaseText("1.1.1"), ReadFile(server + L"\\lines\\1.1\\quillora.dat"));
}

// A signature in the line's folder signs an earlier list of that line:
// installs held there would refuse an unsigned one.
TEST(PublisherLines, AnUnsignedReleaseIsRefusedBesideItsLinesSignature)
{
    TempFolder temp(L"lines");
    const std::wstring key = temp / L"release.pem", server = temp / L"server", release = temp / L"rel";
    ASSERT_EQ(0u, RunPublisher({ L"--new-key", key }));
    WriteFile(release + L"\\quillora.dat", "data");
    ASSERT_EQ(0u, RunPublisher({ release, L"1.1.0", L"--server-folder", server, L"--sign", key }));
    // The top as an unsigned server had it; the line's signature stays.
    DeleteFileW((server + L"\\updatelist.xml.sig").c_str());
    const std::string lineList = ReadFile(server + L"\\lines\\1.1\\updatelist.xml");
    std::wstring output;
    // 1.1.1 is higher than the 1.1.0 in place, so the version is no reason to refuse. The command
    // line is well formed too, and the refusal comes back as 2, where bad option values give 1.
    EXPECT_EQ(2u, RunPublisher({ release, L"1.1.1", L"--server-folder", server }, &output)) << Narrow(output);
    EXPECT_NE(std::wstring::npos, output.find(L"lines\\1.1\\updatelist.xml.sig signs an earlier list")) << Narrow(output);
    EXPECT_EQ(lineList, ReadFile(server + L"\\lines\\1.1\\updatelist.xml")) << "nothing was written";
}

// A fix for installs held at an older line, published once a newer line is
// out: only the older line's folder changes.
TEST(PublisherLines, ALineOnlyReleaseGoesIntoItsOlderLineAlone)
{
    TempFolder temp(L"lines");
    const std::wstring server = temp / L"server";
    // Writes the release's folder and returns its path, so that a call can stand inside an
    // argument list. Calling it again for a version, as happens with 1.1.0, writes the same bytes
    // over the old ones.
    auto release = [&](const wchar_t* pszVersion) {
        const std::wstring folder = temp / (std::wstring(L"rel-") + pszVersion);
        WriteFile(folder + L"\\quillora.dat", ReleaseText(Narrow(pszVersion)));
        return folder;
    };
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ release(L"1.1.0"), L"1.1.0", L"--server-folder", server }, &output)) << Narrow(output);
    ASSERT_EQ(0u, RunPublisher({ release(L"1.2.0"), L"1.2.0", L"--server-folder", server, L"--delta-from",
                                 release(L"1.1.0") }, &output))
        << Narrow(output);
    FileMap before = FilesBelow(server);
    // 1.1.2 is lower than the 1.2.0 at the top, which would refuse it in a normal run. With
    // --line-only it is measured against the list of its own line, which offers 1.1.0.
    ASSERT_EQ(0u, RunPublisher({ release(L"1.1.2"), L"1.1.2", L"--server-folder", server, L"--line-only",
                                 L"--delta-from", release(L"1.1.0") }, &output))
        << Narrow(output);

    FileMap after = FilesBelow(server);
    std::wstring version;
    const std::vector<Listed> named = NamedByList(server + L"\\lines\\1.1\\updatelist.xml", version);
    EXPECT_EQ(L"1.1.2", version);
    for (const Listed& item : named) {
        SCOPED_TRACE(Narrow(item.path));
        EXPECT_EQ(item.sha1, Sha1Hex(ReadFile(server + L"\\lines\\1.1" + item.path)));
    }
    EXPECT_GE(named.size(), 2u) << "the file and at least one of its forms";
    // The 1.1 line is taken out of both snapshots, so that what remains has to be equal. erase
    // returns the entry after the removed one, so the loop must not advance a second time.
    for (auto it = after.begin(); it != after.end();) {
        it = it->first.rfind(L"\\lines\\1.1\\", 0) == 0 ? after.erase(it) : std::next(it);
    }
    for (auto it = before.begin(); it != before.end();) {
        it = it->first.rfind(L"\\lines\\1.1\\", 0) == 0 ? before.erase(it) : std::next(it);
    }
    EXPECT_EQ(before, after) << "the top and the 1.2 line stay as they were";

    // These cases depend on the state reached above: the top offers 1.2.0 and the 1.1 line offers
    // 1.1.2. So 1.2.1 and 1.3.0 are not of an older line than the top, and 1.1.1 is too low for
    // its own line.
    const struct {
        const char* what;
        std::vector<std::wstring> arguments;
        const wchar_t* said;
    } refused[] = {
        { "the top's own line", { release(L"1.2.1"), L"1.2.1", L"--server-folder", server, L"--line-only" },
          L"offers 1.2.0, and --line-only is for a release of an older line than that" },
        { "a newer line than the top", { release(L"1.3.0"), L"1.3.0", L"--server-folder", server, L"--line-only" },
          L"offers 1.2.0, and --line-only is for a release of an older line than that" },
        { "lower than the line's list", { release(L"1.1.1"), L"1.1.1", L"--server-folder", server, L"--line-only" },
          L"already offers version 1.1.2, and 1.1.1 is not higher" },
        { "a folder without a list", { release(L"1.1.3"), L"1.1.3", L"--server-folder", temp / L"empty",
                                       L"--line-only" },
          L"no list a newer line could be read from" },
        { "without a server folder", { release(L"1.1.3"), L"1.1.3", L"--list", temp / L"list.xml", L"--line-only" },
          L"--line-only needs --server-folder" },
    };
    // Taken anew, because the earlier snapshot lost its 1.1 entries. The release folders made
    // while the table was filled lie beside the server folder and do not show up in it.
    before = FilesBelow(server);
    for (const auto& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(1u, RunPublisher(r.arguments, &output)) << Narrow(output);
        EXPECT_NE(std::wstring::npos, output.find(r.said)) << Narrow(output);
    }
    EXPECT_EQ(before, FilesBelow(server)) << "nothing was written";
    EXPECT_FALSE(Exists(temp / L"empty\\lines"));
    EXPECT_FALSE(Exists(temp / L"list.xml"));
}
