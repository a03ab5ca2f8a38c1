/*
 * Runs the publisher on release folders made on disk and judges it by its exit code, its messages
 * and the files it leaves. Lists are read back through LoadUpdateList and flattened into a map by
 * path, whose fingerprints are compared with SHA-1 values from the Windows cryptographic provider.
 * Each test has its own temporary folder, so nothing passes from one to the next, but within a
 * test the order of runs matters, because a list already in place decides whether a later version
 * is accepted. In these tests 1 stands for bad arguments or a version that is not higher, 2 for
 * refused release content and 3 for a failed write.
 */
#include "Publish.h"
#include "TestSupport.h"
#include "UpdateScenario.h"
#include "UpdateItem.h"
#include "UpdateList.h"
#include <gtest/gtest.h>
#include <wincrypt.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

using namespace testsupport;

namespace {
// Fixed digests that keep a check on PlatformSha1 itself: the first test compares them with what
// the provider gives for empty.dat and readme.txt.
const char kEmptySha1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
const char kAbcSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

// SHA-1 by the platform's cryptographic provider: independent of ours.
std::wstring PlatformSha1(const std::string& bytes)
{
    HCRYPTPROV hProv = 0;
    HCRYPTHASH hHash = 0;
    BYTE digest[20] = {};
    DWORD nDigest = sizeof(digest);
    // CRYPT_VERIFYCONTEXT asks for no stored key container, so the test needs none in the account
    // it runs under and leaves none behind. The calls are checked with EXPECT because the fatal
    // ASSERT forms can be used only in functions that return void.
    EXPECT_TRUE(CryptAcquireContextW(&hProv, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptCreateHash(hProv, CALG_SHA1, 0, 0, &hHash));
    EXPECT_TRUE(CryptHashData(hHash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0));
    EXPECT_TRUE(CryptGetHashParam(hHash, HP_HASHVAL, digest, &nDigest, 0));
    CryptDestroyHash(hHash);
    CryptReleaseContext(hProv, 0);
    std::wstring text;
    for (BYTE b : digest) {
        // Each byte gives two hex digits, with room for the closing zero. Fingerprints are
        // compared as text, so the lower case and the leading zero both matter.
        wchar_t sz[3];
        wsprintfW(sz, L"%02x", b);
        text += sz;
    }
    return text;
}

// Turns each char into one wide character, which is exact for ASCII text such as the digests
// above.
std::wstring Wide(const char* psz)
{
    return std::wstring(psz, psz + strlen(psz));
}

// Pseudo-random bytes, the same on every run.
std::string PatternBytes(size_t nCount)
{
    std::string bytes(nCount, '\0');
    unsigned int n = 12345;
    for (char& ch : bytes) {
        // A linear congruential generator with a fixed seed. Unsigned overflow wraps by
        // definition, so the multiplication is well defined. The byte is taken from bits 16 to 23
        // because the lowest bits of such a generator repeat after a short period.
        n = n * 1103515245u + 12345u;
        ch = static_cast<char>(n >> 16);
    }
    return bytes;
}

// Cuts at the last backslash, so a\b\c.txt gives a\b. A name without one gives an empty string.
std::wstring ParentOf(const std::wstring& path)
{
    const size_t n = path.rfind(L'\\');
    return n == std::wstring::npos ? std::wstring() : path.substr(0, n);
}

// The keys are paths below root, and each file's folder is made before the file. The map hands the
// files out in key order, which is why a test can walk it backwards to get another order of
// creation.
void WriteTree(const std::wstring& root, const std::map<std::wstring, std::string>& files)
{
    for (const auto& file : files) {
        MakeFolders(ParentOf(root + L"\\" + file.first));
        WriteFile(root + L"\\" + file.first, file.second);
    }
}

// The size and fingerprint of one file. The comparison operator lets whole maps be compared at
// once, so a missing, an extra and a wrong entry all fail the same check.
struct Listed {
    int nSize;
    std::wstring fingerprint;
    bool operator==(const Listed& other) const { return nSize == other.nSize && fingerprint == other.fingerprint; }
};

// A list after loading, with its tree flattened. The keys in files drop the leading backslash so
// that they match the keys given to WriteTree. folders keeps the order of the walk, so it is
// sorted before it is compared.
struct ReadBack {
    bool bLoaded = false;
    CString strVersion;
    std::vector<CString> features;
    UpdateItem root;
    std::map<std::wstring, Listed> files;   // item path without its leading backslash
    std::vector<std::wstring> folders;
};

// Walks the tree as the updater would and checks that every item's path is
// its folder's path plus its own name.
void Collect(const UpdateItem& item, const std::wstring& folderPath, ReadBack& read)
{
    for (int i = 0; i < item.GetSubItemCount(); ++i) {
        const UpdateItem& sub = *item.GetSubItem(i);
        const std::wstring path = sub.m_strPath.Str();
        // Checked for each level in turn: a file note.txt in the folder \docs\deep must carry the
        // path \docs\deep\note.txt. An item whose stored path disagrees with its place in the tree
        // fails here, even if its name and size are right.
        EXPECT_EQ(folderPath + L"\\" + sub.m_strName.Str(), path);
        if (sub.m_nType == ItemTypeFile) {
            read.files[path.substr(1)] = { sub.m_nSize, sub.m_strFingerprint.Str() };
        } else {
            // An item of another type is reported but still walked, so one wrong type does not
            // hide what lies below it.
            EXPECT_EQ(ItemTypeFolder, sub.m_nType) << path;
            read.folders.push_back(path.substr(1));
            Collect(sub, path, read);
        }
    }
}

// Expects one update item below the root and starts Collect there with an empty folder path, so a
// file at the top level has the path \name. The ASSERT checks end this helper but not the test
// that called it.
void LoadList(const std::wstring& path, ReadBack& read)
{
    read.root.m_nType = ItemTypeUpdate;
    read.bLoaded = LoadUpdateList(path.c_str(), read.strVersion, read.features, read.root);
    ASSERT_TRUE(read.bLoaded);
    ASSERT_EQ(1, read.root.GetSubItemCount());
    const UpdateItem& update = *read.root.GetSubItem(0);
    EXPECT_EQ(ItemTypeUpdate, update.m_nType);
    Collect(update, L"", read);
}

// The shortest accepted command, for tests in which the version does not matter. It is fixed at
// 1.1.0, so a second call with the same list path would be refused as not higher; repeated runs
// need a path each.
DWORD Publish(const std::wstring& release, const std::wstring& list, std::wstring* pOutput = nullptr)
{
    return RunPublisher({ release, L"1.1.0", L"--list", list }, pOutput);
}

// Runs a tool of the host system (Wine starts host programs too) and waits,
// a bounded time, until it has had its effect: Wine does not follow a host
// process to its end.
// Creates a file under exactly this name, past the usual name clean-up.
bool CreateExactly(const std::wstring& path)
{
    HANDLE h = CreateFileW((L"\\\\?\\" + path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    // A successful create is not enough. The folder is listed again, and the name has to appear
    // exactly as asked; a file system that changed it gives false, and the caller passes over the
    // case.
    const std::vector<std::wstring> names = ListFiles(ParentOf(path));
    const std::wstring name = path.substr(path.rfind(L'\\'));
    return std::find(names.begin(), names.end(), name) != names.end();
}
} // namespace

TEST(Publisher, ListReadBackByTheUpdaterGivesTheReleaseFiles)
{
    TempFolder temp(L"pub");
    const std::wstring release = temp / L"release";
    // 5,242,887 bytes, seven more than 5 MiB. The size is not a multiple of a larger block, so a
    // hash that lost the last partial block of its input would be noticed.
    const std::string big = PatternBytes(5 * 1024 * 1024 + 7);
    const std::map<std::wstring, std::string> files = {
        { L"readme.txt", "abc" },
        { L"empty.dat", "" },
        { L"bin\\big.bin", big },
        { L"docs\\deep\\nested\\note.txt", "note" },
        { L"docs\\\u00dcn\u00efc\u00f8d\u00e9 \u00f1ame \u2013 \u6587\u6863.txt", "letters" },
        { L"docs\\two  blanks.txt", "two" },
        { L" leading blank.txt", "lead" },
        { L"Tom & Jerry's.txt", "markup" },
    };
    WriteTree(release, files);
    MakeFolders(release + L"\\empty\\inner");
    // The literal is split after the byte order mark because a hex escape takes in each hex digit
    // that follows, and the F and a of "Faster" are hex digits. The checks below expect the mark
    // removed, the blank line skipped and the indentation of the last line kept.
    WriteFile(temp / L"features.txt", "\xEF\xBB\xBF" "Faster & smoother <drawing>\r\n\r\n  indented line\r\n");
    const std::wstring list = temp / L"out\\updatelist.xml";

    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ release, L"1.1.0", L"--features-file", temp / L"features.txt", L"--feature",
                                 L"\u00dcn\u00efc\u00f8d\u00e9 feature", L"--list", list }, &output)) << output;

    ReadBack read;
    LoadList(list, read);
    EXPECT_EQ(L"1.1.0", read.strVersion.Str());
    // Two features come from the lines of the file that are not blank and one from --feature, in
    // the order in which the options stand on the command line.
    ASSERT_EQ(3u, read.features.size());
    EXPECT_EQ(L"Faster & smoother <drawing>", read.features[0].Str());
    EXPECT_EQ(L"  indented line", read.features[1].Str());
    EXPECT_EQ(L"\u00dcn\u00efc\u00f8d\u00e9 feature", read.features[2].Str());
    EXPECT_EQ(L"Quillora 1.1.0", read.root.GetSubItem(0)->m_strName.Str());

    std::map<std::wstring, Listed> expected;
    for (const auto& file : files) expected[file.first] = { static_cast<int>(file.second.size()), PlatformSha1(file.second) };
    EXPECT_EQ(Wide(kAbcSha1), expected[L"readme.txt"].fingerprint);
    EXPECT_EQ(Wide(kEmptySha1), expected[L"empty.dat"].fingerprint);
    EXPECT_EQ(expected, read.files);
    // Folders as folder items; the one without files is left out.
    std::sort(read.folders.begin(), read.folders.end());
    EXPECT_EQ((std::vector<std::wstring>{ L"bin", L"docs", L"docs\\deep", L"docs\\deep\\nested" }), read.folders);
}

TEST(Publisher, SameReleaseGivesTheSameBytes)
{
    TempFolder temp(L"pub");
    const std::map<std::wstring, std::string> files = {
        { L"a.txt", "1" }, { L"B.txt", "2" }, { L"z\\y.txt", "3" }, { L"m\\n\\o.txt", "4" }, { L"\u00e9t\u00e9.txt", "5" },
    };
    WriteTree(temp / L"first", files);
    // The same files, made in the opposite order.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        MakeFolders(ParentOf(temp / L"second\\" + it->first));
        WriteFile(temp / L"second\\" + it->first, it->second);
    }
    // The first tree is published twice to compare run with run. The second tree has the same
    // content made in reverse order, so equal lists show that the order in which the file system
    // returns names does not reach the output.
    ASSERT_EQ(0u, Publish(temp / L"first", temp / L"1.xml"));
    ASSERT_EQ(0u, Publish(temp / L"first", temp / L"2.xml"));
    ASSERT_EQ(0u, Publish(temp / L"second", temp / L"3.xml"));
    const std::string bytes = ReadFile(temp / L"1.xml");
    // Three empty results would be equal as well, so the content has to be checked before the
    // comparisons mean anything.
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, ReadFile(temp / L"2.xml"));
    EXPECT_EQ(bytes, ReadFile(temp / L"3.xml"));
}

TEST(Publisher, ServerFolderHoldsEveryFileUnderItsPathAndTheList)
{
    TempFolder temp(L"pub");
    const std::wstring release = temp / L"release", server = temp / L"server";
    WriteTree(release, { { L"quillora.exe", "program" }, { L"plugins\\ink\\brush.dll", PatternBytes(70000) },
                         { L"empty.txt", "" } });
    MakeFolders(release + L"\\nothing");
    std::wstring output;
    ASSERT_EQ(0, PublishRelease(release, L"1.1.0", { L"New brushes" }, server, &output)) << output;

    // The same again in the folder of the release's line; beside them the
    // pack of the two small files that are not empty, named by its SHA-1.
    std::vector<std::wstring> expected = ListFiles(release);
    for (const std::wstring& file : ListFiles(release)) expected.push_back(L"\\lines\\1.1" + file);
    expected.push_back(L"\\updatelist.xml");
    expected.push_back(L"\\lines\\1.1\\updatelist.xml");
    const std::string brush = PatternBytes(70000);
    // Hides the helper of the same name inside this test, because Sha1Hex gives a std::string and
    // the helper takes a char pointer.
    const auto Wide = [](const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); };
    // The test does not fix which of the two files comes first in the pack. It reads under both
    // possible names and joins the results. The assertion below holds only if one name gave the
    // pack's bytes and the other added nothing, and packName is then derived from those bytes.
    const std::string pack = ReadFile(server + L"\\update-forms\\pack-" + Wide(Sha1Hex("program" + brush)) + L".bin") +
                             ReadFile(server + L"\\update-forms\\pack-" + Wide(Sha1Hex(brush + "program")) + L".bin");
    ASSERT_TRUE(pack == "program" + brush || pack == brush + "program");
    const std::wstring packName = L"\\update-forms\\pack-" + Wide(Sha1Hex(pack)) + L".bin";
    expected.push_back(packName);
    expected.push_back(L"\\lines\\1.1" + packName);
    std::sort(expected.begin(), expected.end());
    // The whole folder is compared, so a leftover temporary file would fail too. expected was
    // sorted just above, and the comparison relies on ListFiles returning its paths in that same
    // order.
    EXPECT_EQ(expected, ListFiles(server));
    for (const std::wstring& file : ListFiles(release)) EXPECT_EQ(ReadFile(release + file), ReadFile(server + file)) << file;

    ReadBack read;
    LoadList(server + L"\\updatelist.xml", read);
    EXPECT_EQ(3u, read.files.size());
    ASSERT_EQ(1u, read.features.size());
    EXPECT_EQ(L"New brushes", read.features[0].Str());
    // Published again over the same folder: the list is replaced whole.
    ASSERT_EQ(0u, RunPublisher({ release, L"1.1.1", L"--server-folder", server, L"--list", temp / L"again.xml" }));
    EXPECT_EQ(ReadFile(temp / L"again.xml"), ReadFile(server + L"\\updatelist.xml"));
    // The names stay the same after 1.1.1. The files did not change, so the pack keeps its SHA-1
    // name, and 1.1.1 belongs to the same line, 1.1.
    EXPECT_EQ(expected, ListFiles(server));
}

TEST(Publisher, RefusesNamesTheUpdaterWouldNotTakeAndWritesNothing)
{
    // Staged below the shortest install folder ("C:\\Q\\update") it would
    // pass the system's path limit.
    const std::wstring kTooLong = std::wstring(200, L'd') + L"\\" + std::wstring(50, L'n') + L".txt";
    // The file made, and the entry the message must name.
    const struct {
        const wchar_t* pszFile;
        // Differs from pszFile for UPDATE\setup.dat, where the folder's name is the reason for the
        // refusal and the message must stop at it.
        const wchar_t* pszNamed;
    } kRefused[] = {
        { L"CON.txt", L"CON.txt" },
        { L"docs\\aux", L"docs\\aux" },
        { L"lpt1.log", L"lpt1.log" },
        { L"COM0.txt", L"COM0.txt" },
        { L"docs\\lpt\x00b9.dat", L"docs\\lpt\x00b9.dat" },
        { L"CONOUT$", L"CONOUT$" },
        { kTooLong.c_str(), kTooLong.c_str() },
        { L"ends in a dot.", L"ends in a dot." },
        { L"ends in a blank ", L"ends in a blank " },
        { L"UPDATE\\setup.dat", L"UPDATE" },
        { L"updatelist.xml", L"updatelist.xml" },
        { L"config\\update.ini", L"config\\update.ini" },
        { L"Config\\UPDATER.LOG", L"Config\\UPDATER.LOG" },
    };
    for (const auto& refused : kRefused) {
        const wchar_t* pszName = refused.pszFile;
        SCOPED_TRACE(pszName);
        TempFolder temp(L"pub");
        const std::wstring release = temp / L"release", bad = release + L"\\" + pszName;
        // Two acceptable files lie beside the bad one. The publisher must refuse the release as a
        // whole and not leave out the bad entry and publish the rest.
        WriteTree(release, { { L"good.txt", "good" }, { L"docs\\fine.txt", "fine" } });
        MakeFolders(ParentOf(bad));
        if (!CreateExactly(bad)) {
            // The case is left out and the test goes on. The printed line shows in the log which
            // names were not tried on this file system.
            std::printf("  (the file system here cannot hold the name \"%ls\")\n", pszName);
            continue;
        }
        std::wstring output;
        EXPECT_EQ(2u, RunPublisher({ release, L"1.1.0", L"--list", temp / L"updatelist.xml", L"--server-folder",
                                     temp / L"server" }, &output));
        // The colon after the path makes the match exact: a message about UPDATE\setup.dat would
        // not satisfy a search for UPDATE followed by a colon.
        EXPECT_NE(std::wstring::npos, output.find(release + L"\\" + refused.pszNamed + L":")) << output;
        EXPECT_FALSE(Exists(temp / L"updatelist.xml"));
        EXPECT_FALSE(Exists(temp / L"server"));
        // Such names are out of reach of the ordinary clean-up.
        DeleteFileW((L"\\\\?\\" + bad).c_str());
    }
}

TEST(Publisher, RefusesALinkToAFolderInsteadOfFollowingIt)
{
    TempFolder temp(L"pub");
    const std::wstring release = temp / L"release", link = release + L"\\docs\\loop";
    WriteTree(release, { { L"docs\\a.txt", "a" } });
    // A link back up the tree would make a walk that follows links endless.
    if (!CreateSymbolicLinkW(link.c_str(), release.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) || !Exists(link)) {
        // Under Wine the host's own tool makes the link, which shows as a reparse point.
        RunHostTool(L"ln", L"-s .. loop", release + L"\\docs", [&] { return Exists(link); });
    }
    // GetFileAttributesW reports on the link itself and not on its target. Without the reparse
    // point flag there is no link here, and a run would say nothing about how the publisher treats
    // one.
    const DWORD dwAttributes = GetFileAttributesW(link.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES || !(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        GTEST_SKIP() << "no symbolic links here";
    }
    std::wstring output;
    EXPECT_EQ(2u, Publish(release, temp / L"updatelist.xml", &output));
    EXPECT_NE(std::wstring::npos, output.find(link + L":")) << output;
    EXPECT_FALSE(Exists(temp / L"updatelist.xml"));
    // The link goes before the temporary folder is cleaned up, so that the clean-up does not meet
    // a folder that leads back to its own parent. RemoveDirectoryW takes away the link and not the
    // folder it points to; the other two calls are for links that it cannot remove.
    if (!RemoveDirectoryW(link.c_str()) && !DeleteFileW(link.c_str()))
        RunHostTool(L"rm", L"loop", release + L"\\docs", [&] { return !Exists(link); });
}

// Windows normally treats such names as one file, so an install could not hold both. On a file
// system that ignores case, touch finds the existing Readme.txt, the count stays at one and the
// test is skipped.
TEST(Publisher, RefusesNamesThatDifferOnlyInLetterCase)
{
    TempFolder temp(L"pub");
    const std::wstring release = temp / L"release";
    WriteTree(release, { { L"docs\\Readme.txt", "one" } });
    // Only a case-sensitive file system holds both; the host's tool makes the second.
    if (!RunHostTool(L"touch", L"README.txt", release + L"\\docs", [&] { return ListFiles(release).size() == 2; }))
        GTEST_SKIP() << "names here are not case-sensitive";
    std::wstring output;
    EXPECT_EQ(2u, Publish(release, temp / L"updatelist.xml", &output));
    // Both spellings must be in the message, since one name alone would not show which two files
    // clash.
    EXPECT_NE(std::wstring::npos, output.find(release + L"\\docs\\Readme.txt")) << output;
    EXPECT_NE(std::wstring::npos, output.find(L"README.txt")) << output;
    EXPECT_FALSE(Exists(temp / L"updatelist.xml"));
}

TEST(Publisher, AVersionOnlyGoesUpUnlessReplacingANewerOneIsMeant)
{
    // Versions must be compared number by number: as text, 2.0.10 would sort before 2.0.2 and
    // 9.9.9 after 10.0.0. An equal version is not higher and is refused. A fourth number in the
    // list there counts as well, so 2.0.2 is too low against 2.0.2.7. With --replace-newer the
    // lower and the equal version are both written.
    const struct {
        const char* pszThere;          // version of the list already there; null: none; "" an unreadable one
        const wchar_t* pszVersion;     // version published
        bool bReplaceNewer;
        bool bWritten;
    } kCases[] = {
        { nullptr, L"1.0.0", false, true },
        { "2.0.1", L"2.0.2", false, true },
        { "2.0.2", L"2.0.10", false, true },
        { "2.0.2", L"2.0.1", false, false },
        { "2.0.2", L"2.0.2", false, false },
        { "10.0.0", L"9.9.9", false, false },
        { "2.0.2.7", L"2.0.2", false, false },
        { "2.0.2", L"2.0.1", true, true },
        { "2.0.2", L"2.0.2", true, true },
        { "", L"1.0.0", false, true },
    };
    for (const auto& c : kCases) {
        // The same rule has to hold for both destinations, so each case runs once with the list in
        // the server folder and once with it at a path of its own.
        for (bool bServerFolder : { true, false }) {
            SCOPED_TRACE(testing::Message() << (c.pszThere ? c.pszThere : "no list") << " there, publishing "
                                            << c.pszVersion << (c.bReplaceNewer ? " --replace-newer" : "")
                                            << (bServerFolder ? " into the server folder" : " as --list"));
            TempFolder temp(L"pub");
            const std::wstring release = temp / L"release", server = temp / L"server";
            const std::wstring list = bServerFolder ? server + L"\\updatelist.xml" : temp / L"list.xml";
            WriteTree(release, { { L"new.dat", "new" } });
            std::string there;
            if (c.pszThere) {
                // A null leaves no file at all. The empty string writes a tag that breaks off,
                // which cannot be read as a list; the table expects it to be replaced as if no
                // version were there.
                there = *c.pszThere ? UpdateListXml(c.pszThere, {}, {}) : std::string("<update version=");
                MakeFolders(server);
                WriteFile(list, there);
            }
            std::vector<std::wstring> arguments = { release, c.pszVersion };
            if (bServerFolder) arguments.insert(arguments.end(), { L"--server-folder", server });
            else arguments.insert(arguments.end(), { L"--list", list });
            if (c.bReplaceNewer) arguments.push_back(L"--replace-newer");
            std::wstring output;
            EXPECT_EQ(c.bWritten ? 0u : 1u, RunPublisher(arguments, &output)) << std::string(output.begin(), output.end());
            ReadBack read;
            if (!c.bWritten) {
                // pszThere can be used here without a check: the cases with null and with the
                // empty string are both expected to be written, so they do not reach this branch.
                EXPECT_NE(std::wstring::npos, output.find(std::wstring(c.pszThere, c.pszThere + strlen(c.pszThere))))
                    << "names the version there";
                EXPECT_NE(std::wstring::npos, output.find(std::wstring(c.pszVersion) + L" is not higher")) << "and its own";
                EXPECT_NE(std::wstring::npos, output.find(L"--replace-newer"));
                EXPECT_NE(std::wstring::npos, output.find(L"to widen its rollout")) << "how a rollout is widened";
                EXPECT_EQ(there, ReadFile(list)) << "the list there stays";
                EXPECT_FALSE(Exists(server + L"\\new.dat")) << "nothing was written";
                continue;
            }
            LoadList(list, read);
            EXPECT_EQ(c.pszVersion, read.strVersion.Str());
        }
    }
}

TEST(Publisher, FilesThatLeftTheReleaseAreListedWithTheFingerprintsEarlierReleasesShipped)
{
    TempFolder temp(L"pub");
    WriteTree(temp / L"1.0.0", { { L"a.txt", "a" }, { L"gone.txt", "gone a" }, { L"dir\\x.txt", "x" },
                                 { L"Docs", "a file where a folder is now" }, { L"Case.txt", "case" } });
    WriteTree(temp / L"1.0.1", { { L"a.txt", "a" }, { L"gone.txt", "gone b" }, { L"gone2.txt", "g2" } });
    WriteTree(temp / L"1.1.0", { { L"a.txt", "a2" }, { L"docs\\readme.txt", "r" }, { L"case.txt", "case" } });
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ temp / L"1.1.0", L"1.1.0", L"--server-folder", temp / L"www", L"--delta-from", temp / L"1.0.0",
                                 L"--delta-from", temp / L"1.0.1" }, &output))
        << std::string(output.begin(), output.end());
    // Four entries for three paths: gone.txt counts twice because the two earlier releases shipped
    // it with different content. a.txt is still in the release, Case.txt is there as case.txt, and
    // Docs is now the folder docs, so none of them counts.
    EXPECT_NE(std::wstring::npos, output.find(L"removals: 4 file(s)")) << std::string(output.begin(), output.end());

    CString strVersion;
    std::vector<CString> features;
    UpdateItem root;
    ListTerms terms;
    ASSERT_TRUE(LoadUpdateList(CString((temp / L"www\\updatelist.xml").c_str()), strVersion, features, root, &terms));
    std::vector<std::pair<std::wstring, std::wstring>> removals;
    for (const ListedRemoval& removal : terms.removals) removals.push_back({ removal.strPath.Str(), removal.strFingerprint.Str() });
    // Sorted by path; a path the release still has (in any letter case, or
    // as a folder on the way to its files) is not listed.
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        { L"\\dir\\x.txt", PlatformSha1("x") },
        { L"\\gone.txt", std::min(PlatformSha1("gone a"), PlatformSha1("gone b")) },
        { L"\\gone.txt", std::max(PlatformSha1("gone a"), PlatformSha1("gone b")) },
        { L"\\gone2.txt", PlatformSha1("g2") },
    };
    // The two entries for gone.txt are expected in the order of their fingerprints. The min and
    // max in the table give that order without anyone having to know which digest is the smaller.
    EXPECT_EQ(expected, removals);
    // Removals arrive through the terms and not as items of the tree, so the root still holds
    // nothing but the update item.
    EXPECT_EQ(1, root.GetSubItemCount()) << "the update item reads as before";

    // Without earlier releases the list has no removals at all.
    ASSERT_EQ(0u, RunPublisher({ temp / L"1.1.0", L"1.1.0", L"--list", temp / L"plain.xml" }));
    EXPECT_EQ(std::string::npos, ReadFile(temp / L"plain.xml").find("removals"));
}

TEST(Publisher, RefusesToRemoveTheUpdaterThatLeftTheRelease)
{
    // The two spellings show that the name is recognised in any letter case, as Windows would
    // treat it.
    for (const wchar_t* pszName : { L"Updater.exe", L"updater.EXE" }) {
        SCOPED_TRACE(pszName);
        TempFolder temp(L"pub");
        // gone.txt could be removed without trouble. The run must still write no list, because one
        // refused removal stops the whole release.
        WriteTree(temp / L"1.0.0", { { L"a.txt", "a" }, { pszName, "the updater" }, { L"gone.txt", "gone" } });
        WriteTree(temp / L"1.1.0", { { L"a.txt", "a2" } });
        std::wstring output;
        EXPECT_EQ(2u, RunPublisher({ temp / L"1.1.0", L"1.1.0", L"--server-folder", temp / L"www", L"--delta-from",
                                     temp / L"1.0.0" }, &output));
        EXPECT_NE(std::wstring::npos, output.find(std::wstring(L"\\") + pszName + L": left the release, but no removal may take it"))
            << std::string(output.begin(), output.end());
        EXPECT_NE(std::wstring::npos, output.find(L"nothing was written"));
        EXPECT_FALSE(Exists(temp / L"www\\updatelist.xml"));
    }
}

TEST(Publisher, WrongArgumentsWriteNothing)
{
    TempFolder temp(L"pub");
    const std::wstring release = temp / L"release", list = temp / L"updatelist.xml";
    WriteTree(release, { { L"a.txt", "a" } });
    // A release folder that exists but holds no file, as opposed to the missing one, which is a
    // separate case below.
    MakeFolders(temp / L"no files\\empty");
    const std::vector<std::vector<std::wstring>> kCases = {
        {},
        { release },
        { release, L"1.1.0" },                                   // neither --list nor --server-folder
        { release, L"1.1", L"--list", list },
        { release, L"1.1.0.4", L"--list", list },
        { release, L"v1.1.0", L"--list", list },
        { release, L"1.1.99999999999", L"--list", list },
        { temp / L"missing", L"1.1.0", L"--list", list },
        { temp / L"no files", L"1.1.0", L"--list", list },
        { release, L"1.1.0", L"--bogus", L"x", L"--list", list },
        { release, L"1.1.0", L"--list" },
        { release, L"1.1.0", L"--features-file", temp / L"missing.txt", L"--list", list },
        { release, L"1.1.0", L"--list", list, L"--server-folder", release + L"\\served" },
        { release, L"1.1.0", L"--list", release + L"\\updatelist.xml" },
        { release, L"1.1.0", L"--list", list, L"--live-optional" },
        { release, L"1.1.0", L"--list", list, L"--live-url", L"http://127.0.0.1:1/update" },   // no base URL without its "/"
        { release, L"1.1.0", L"--list", list, L"--live-url", L"ftp://127.0.0.1/update/" },
        { release, L"1.1.0", L"--list", list, L"--list-key", temp / L"missing.pub" },
        { L"--verify", L"http://127.0.0.1:1/update/", release },
        { L"--verify", L"127.0.0.1/update/" },
    };
    for (const auto& arguments : kCases) {
        std::wstring commandLine;
        for (const auto& argument : arguments) commandLine += QuoteArgument(argument) + L" ";
        SCOPED_TRACE(std::string(commandLine.begin(), commandLine.end()));
        std::wstring output;
        EXPECT_EQ(1u, RunPublisher(arguments, &output)) << output;
        EXPECT_FALSE(output.empty());
        EXPECT_FALSE(Exists(list));
        // The release folder must still hold its one file and nothing else. This is the check that
        // matters for the two cases that place the list or the server folder inside the release,
        // where Exists(list) looks in another place.
        EXPECT_EQ(std::vector<std::wstring>{ L"\\a.txt" }, ListFiles(release));
    }
}

TEST(Publisher, WriteFailureGivesThree)
{
    TempFolder temp(L"pub");
    WriteTree(temp / L"release", { { L"a.txt", "a" } });
    // An ordinary file stands where the list's parent folder would have to be. The write therefore
    // fails without depending on access rights or on a full disk.
    WriteFile(temp / L"plain-file", "not a folder");
    std::wstring output;
    EXPECT_EQ(3u, Publish(temp / L"release", temp / L"plain-file\\updatelist.xml", &output));
    EXPECT_NE(std::wstring::npos, output.find(L"plain-file")) << output;
}
