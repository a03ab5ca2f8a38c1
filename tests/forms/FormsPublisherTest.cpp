// The publisher's forms: the same releases give the same server folder, the
// items of the list stay exactly as without forms, and a signature covers
// the forms' entries.
#include "FormSamples.h"
#include "ListSignature.h"
#include "Publish.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>

using namespace testsupport;
using namespace formsamples;

namespace {
void WriteBuild(const std::wstring& folder, unsigned nBuild)
{
    std::string program = ProgramBytes(300000, 31);
    for (unsigned n = 0; n < nBuild; ++n) program = NextBuild(program, n);
    WriteFile(folder + L"\\bin\\app.exe", program);
    WriteFile(folder + L"\\readme.txt", "Read me, build " + std::to_string(nBuild));
    WriteFile(folder + L"\\tiny.txt", "x");
}

// Every file below a folder with its bytes, by relative path.
std::vector<std::pair<std::wstring, std::string>> Contents(const std::wstring& folder)
{
    std::vector<std::pair<std::wstring, std::string>> contents;
    for (const std::wstring& file : ListFiles(folder)) contents.emplace_back(file, ReadFile(folder + file));
    return contents;
}

std::string WithoutForms(const std::string& list)
{
    const size_t nStart = list.find("  <forms>\r\n");
    if (nStart == std::string::npos) return list;
    const size_t nEnd = list.find("  </forms>\r\n");
    return list.substr(0, nStart) + list.substr(nEnd + 12);
}
}

TEST(PublisherForms, TheSameReleasesGiveTheSameServerFolderAndTheItemsOfToday)
{
    TempFolder temp(L"pubf");
    for (unsigned n = 0; n < 3; ++n) WriteBuild(temp / (L"r" + std::to_wstring(n)), n);
    std::wstring output;
    for (const wchar_t* pszServer : { L"www1", L"www2" }) {
        ASSERT_EQ(0u, RunPublisher({ temp / L"r2", L"1.1.0", L"--server-folder", temp / pszServer, L"--delta-from",
                                     temp / L"r1", L"--delta-from", temp / L"r0" }, &output)) << output;
    }
    ASSERT_EQ(0u, RunPublisher({ temp / L"r2", L"1.1.0", L"--server-folder", temp / L"plain" }, &output)) << output;
    ASSERT_EQ(0u, RunPublisher({ temp / L"r2", L"1.1.0", L"--list", temp / L"today.xml" }, &output)) << output;

    const auto first = Contents(temp / L"www1");
    EXPECT_TRUE(first == Contents(temp / L"www2")) << "byte for byte the same";
    // The program: a copy and a patch from each earlier build. The small
    // texts stay plain only: no copy or patch of them is smaller. The pack
    // holds the small files' smallest forms.
    std::vector<std::wstring> forms;
    for (const auto& file : first) {
        if (file.first.rfind(L"\\update-forms\\", 0) == 0) forms.push_back(file.first.substr(file.first.rfind(L'.')));
    }
    std::sort(forms.begin(), forms.end());
    EXPECT_EQ((std::vector<std::wstring>{ L".bin", L".patch", L".patch", L".xz" }), forms);

    // The items as today's list has them; the forms block beside them only.
    const std::string list = ReadFile(temp / L"www1\\updatelist.xml");
    const std::string today = ReadFile(temp / L"today.xml");
    EXPECT_EQ(today, WithoutForms(list));
    EXPECT_EQ(today, WithoutForms(ReadFile(temp / L"plain\\updatelist.xml")));
    const size_t nForms = list.find("  <forms>");
    ASSERT_NE(std::string::npos, nForms);
    EXPECT_LT(list.rfind("</item>"), nForms) << "after every item";
    EXPECT_EQ(nForms + std::string("  <forms>").size(), list.find('>', nForms) + 1);
}

TEST(PublisherForms, AnAlteredFormEntryFailsTheSignature)
{
    TempFolder temp(L"pubf");
    WriteBuild(temp / L"r0", 0);
    WriteBuild(temp / L"r1", 1);
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ L"--new-key", temp / L"key.pem" }, &output)) << output;
    const std::wstring key = output.substr(output.rfind(L"\n", output.size() - 3) + 1);
    ASSERT_EQ(0u, RunPublisher({ temp / L"r1", L"1.1.0", L"--server-folder", temp / L"www", L"--delta-from", temp / L"r0",
                                 L"--sign", temp / L"key.pem" }, &output)) << output;
    std::wstring publicKey;
    for (wchar_t ch : key) {
        if (ch > L' ') publicKey += ch;
    }
    const CString strList((temp / L"www\\updatelist.xml").c_str()), strSignature((temp / L"www\\updatelist.xml.sig").c_str());
    CString strProblem;
    ASSERT_EQ(ListSignatureValid, VerifyListSignature(strList, strSignature, { CString(publicKey.c_str()) }, strProblem))
        << strProblem.Str();

    std::string list = ReadFile(temp / L"www\\updatelist.xml");
    const size_t nSha1 = list.find("sha1=\"", list.find("<patch"));
    ASSERT_NE(std::string::npos, nSha1);
    list[nSha1 + 6] = list[nSha1 + 6] == '0' ? '1' : '0';
    WriteFile(temp / L"www\\updatelist.xml", list);
    EXPECT_EQ(ListSignatureNotVerified,
              VerifyListSignature(strList, strSignature, { CString(publicKey.c_str()) }, strProblem));
}

namespace {
std::string Noise(size_t nCount, unsigned nSeed)
{
    std::string bytes(nCount, '\0');
    unsigned n = nSeed;
    for (char& ch : bytes) {
        n = n * 1103515245u + 12345u;
        ch = static_cast<char>(n >> 23);
    }
    return bytes;
}

size_t CountForms(const std::vector<std::pair<std::wstring, std::string>>& contents, const wchar_t* pszExtension)
{
    return static_cast<size_t>(std::count_if(contents.begin(), contents.end(), [&](const auto& file) {
        return file.first.rfind(L"\\update-forms\\", 0) == 0 && file.first.size() > 4 &&
               file.first.compare(file.first.size() - 3, 3, pszExtension) == 0;
    }));
}
}

// Files are worked on at once: a large file gets a copy only when its
// bytes compress (however few of them do), and files of the same contents,
// which share their forms, still give one server folder, the same each time.
TEST(PublisherForms, ManyFilesAtOnceGiveTheSameFolderAndACopyWhereItPays)
{
    TempFolder temp(L"pubm");
    const std::wstring release = temp / L"r1";
    WriteFile(release + L"\\noise.bin", Noise(4 * 1024 * 1024, 5));
    // Compressible in its last eighth only.
    WriteFile(release + L"\\mostly-noise.bin", Noise(7 * 512 * 1024, 9) + std::string(512 * 1024, '\0'));
    const std::string program = ProgramBytes(200000, 3);
    for (const wchar_t* pszPath : { L"\\a.exe", L"\\copies\\a.exe", L"\\copies\\b.exe", L"\\more\\a.exe" })
        WriteFile(release + pszPath, program);
    WriteFile(release + L"\\readme.txt", std::string(20000, 'r'));

    std::wstring output;
    for (const wchar_t* pszServer : { L"www1", L"www2" }) {
        ASSERT_EQ(0u, RunPublisher({ release, L"1.1.0", L"--server-folder", temp / pszServer }, &output)) << output;
    }
    EXPECT_NE(std::wstring::npos, output.find(L"forms: 6 compressed copies")) << output;
    const auto first = Contents(temp / L"www1");
    EXPECT_TRUE(first == Contents(temp / L"www2")) << "byte for byte the same";
    EXPECT_EQ(3u, CountForms(first, L".xz")) << "the program's copy once, the readme's, the mostly noise's";
    const std::string list = ReadFile(temp / L"www1\\updatelist.xml");
    size_t nEntries = 0;
    for (size_t n = list.find("<compressed"); n != std::string::npos; n = list.find("<compressed", n + 1)) ++nEntries;
    EXPECT_EQ(6u, nEntries) << "one entry per file that has a copy";
}
