// The publisher's keys and signatures: --new-key, --sign and --expires-in,
// checked with the updater's own verification and against openssl's keys.
#include "ListSignature.h"
#include "Publish.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <aclapi.h>

using namespace testsupport;

namespace {
std::wstring Fixture(const std::wstring& name)
{
    return BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\" + name;
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// The last line the publisher printed.
std::wstring LastLine(const std::wstring& output)
{
    std::wstring text = output;
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    const size_t n = text.find_last_of(L"\r\n");
    return n == std::wstring::npos ? text : text.substr(n + 1);
}

bool Verifies(const std::wstring& list, const std::wstring& key)
{
    CString strProblem;
    return VerifyListSignature(list.c_str(), (list + L".sig").c_str(), { CString(key) }, strProblem) == ListSignatureValid;
}

// Nobody but the current user (and the system itself) is granted anything.
bool OnlyTheOwnerMayOpen(const std::wstring& path)
{
    PACL pDacl = nullptr;
    PSECURITY_DESCRIPTOR pDescriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &pDacl,
                              nullptr, &pDescriptor) != ERROR_SUCCESS)
        return false;
    HANDLE hToken = nullptr;
    BYTE user[256];
    DWORD dwSize = 0;
    bool bOnlyOwner = pDacl && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken) &&
                      GetTokenInformation(hToken, TokenUser, user, sizeof(user), &dwSize);
    if (hToken) CloseHandle(hToken);
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD dwSystem = sizeof(system);
    bOnlyOwner = bOnlyOwner && CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &dwSystem);
    for (DWORD i = 0; bOnlyOwner && i < pDacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* pAce = nullptr;
        if (!GetAce(pDacl, i, reinterpret_cast<void**>(&pAce))) bOnlyOwner = false;
        else if (pAce->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        else bOnlyOwner = EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &pAce->SidStart) ||
                          EqualSid(system, &pAce->SidStart);
    }
    LocalFree(pDescriptor);
    return bOnlyOwner;
}

struct Release {
    TempFolder folder{ L"rel" };
    Release() { WriteFile(folder / L"quillora.dat", "1.1.0 data"); }
};
}

TEST(PublisherKeys, ANewKeySignsListsThatItsPrintedKeyVerifies)
{
    TempFolder temp(L"key");
    const std::wstring keyFile = temp / L"release.pem";
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ L"--new-key", keyFile }, &output)) << Narrow(output);
    const std::wstring publicKey = LastLine(output);
    const std::string pem = ReadFile(keyFile);
    EXPECT_EQ(0u, pem.find("-----BEGIN EC PRIVATE KEY-----\n"));
    EXPECT_TRUE(OnlyTheOwnerMayOpen(keyFile));

    // Never overwritten: the old key would be lost with every list it signs.
    EXPECT_EQ(3u, RunPublisher({ L"--new-key", keyFile }, &output));
    EXPECT_EQ(pem, ReadFile(keyFile));

    Release release;
    const std::wstring list = temp / L"updatelist.xml";
    ASSERT_EQ(0u, RunPublisher({ release.folder.Path(), L"1.1.0", L"--list", list, L"--sign", keyFile }, &output))
        << Narrow(output);
    EXPECT_TRUE(Verifies(list, publicKey));
    std::string der;
    ASSERT_TRUE(DecodeBase64(publicKey.c_str(), der));
    EXPECT_EQ(91u, der.size());
}

TEST(PublisherKeys, SignsWithOpensslKeysOfBothFormsAndWritesTheExpiry)
{
    struct Case { const wchar_t* key; std::vector<std::wstring> extra; bool bExpires; } cases[] = {
        { L"a", {}, false },                              // SEC1
        { L"b", { L"--expires-in", L"30" }, true },      // PKCS#8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.key));
        Release release;
        TempFolder out(L"out");
        std::vector<std::wstring> arguments = { release.folder.Path(), L"1.1.0", L"--list", out / L"list.xml",
                                                L"--server-folder", out / L"www", L"--sign",
                                                Fixture(std::wstring(c.key) + L".pem") };
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        std::wstring output;
        ASSERT_EQ(0u, RunPublisher(arguments, &output)) << Narrow(output);
        const std::string keyText = ReadFile(Fixture(std::wstring(c.key) + L".pub"));
        const std::wstring key(keyText.begin(), keyText.end());
        EXPECT_TRUE(Verifies(out / L"list.xml", key));
        EXPECT_TRUE(Verifies(out / L"www\\updatelist.xml", key));

        const std::string list = ReadFile(out / L"list.xml");
        const size_t nAt = list.find(" expires=\"");
        EXPECT_EQ(c.bExpires, nAt != std::string::npos);
        if (nAt == std::string::npos) continue;
        int nDate = 0;
        const std::string date = list.substr(nAt + 10, 10);
        ASSERT_TRUE(ParseListExpiry(CString(std::wstring(date.begin(), date.end())), nDate)) << date;
        // Thirty days on: next month, or the one after.
        EXPECT_GT(nDate, TodayAsDate() + 20);
        EXPECT_LT(nDate, TodayAsDate() + 10000);
    }
}

TEST(PublisherKeys, RefusesWhatItCannotSignSafelyAndWritesNothing)
{
    Release release;
    TempFolder out(L"out");
    const std::wstring rel = release.folder.Path(), list = out / L"list.xml";
    WriteFile(release.folder / L"inside.pem", ReadFile(Fixture(L"a.pem")));
    struct Case { const char* what; std::vector<std::wstring> arguments; } cases[] = {
        { "an encrypted SEC1 key", { rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"enc-sec1.pem") } },
        { "an encrypted PKCS#8 key", { rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"enc-pkcs8.pem") } },
        { "a key of another curve", { rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"p384.pem") } },
        { "no key file", { rel, L"1.1.0", L"--list", list, L"--sign", out / L"none.pem" } },
        { "a list instead of a key", { rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"list.xml") } },
        { "the key inside the release", { rel, L"1.1.0", L"--list", list, L"--sign", release.folder / L"inside.pem" } },
        { "the key inside the server folder", { rel, L"1.1.0", L"--server-folder", out.Path(), L"--sign", out / L"k.pem" } },
        { "an expiry without a signature", { rel, L"1.1.0", L"--list", list, L"--expires-in", L"7" } },
        { "an expiry of no days", { rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"a.pem"), L"--expires-in", L"0" } },
        { "an expiry that is no number", { rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"a.pem"), L"--expires-in", L"7d" } },
        { "an expiry past a hundred years", { rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"a.pem"), L"--expires-in", L"36501" } },
        { "--new-key with other arguments", { L"--new-key", out / L"new.pem", rel } },
        { "a --list-key that is no key", { rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"a.pem"), L"--list-key", L"MFkwEw==" } },
        { "a private key as --list-key", { rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"a.pem"), L"--list-key", Fixture(L"a.pem") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring output;
        EXPECT_EQ(1u, RunPublisher(c.arguments, &output)) << Narrow(output);
        EXPECT_NE(std::wstring::npos, output.find(L"publisher: ")) << "says why";
        EXPECT_TRUE(ListFiles(out.Path()).empty()) << Narrow(output);
    }
}

TEST(PublisherKeys, AnUnsignedListIsNeverPublishedBesideAnEarlierSignature)
{
    // Every install that trusts a key would refuse the new list with the
    // old signature beside it: refused, and nothing changes.
    Release release;
    TempFolder out(L"out");
    const std::wstring rel = release.folder.Path(), list = out / L"list.xml";
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ rel, L"1.1.0", L"--list", list, L"--sign", Fixture(L"a.pem") }, &output)) << Narrow(output);
    const std::string signedList = ReadFile(list), signature = ReadFile(list + L".sig");
    EXPECT_EQ(2u, RunPublisher({ rel, L"1.2.0", L"--list", list }, &output)) << Narrow(output);
    EXPECT_NE(std::wstring::npos, output.find(L"sign it with --sign KEY-FILE, or remove that file")) << Narrow(output);
    EXPECT_EQ(signedList, ReadFile(list));
    EXPECT_EQ(signature, ReadFile(list + L".sig"));
    // Signed again, it goes ahead.
    EXPECT_EQ(0u, RunPublisher({ rel, L"1.2.0", L"--list", list, L"--sign", Fixture(L"a.pem") }, &output)) << Narrow(output);
    const std::string keyText = ReadFile(Fixture(L"a.pub"));
    EXPECT_TRUE(Verifies(list, std::wstring(keyText.begin(), keyText.end())));
}

TEST(PublisherKeys, AFolderKnownAsSignedTakesOnlyAListSignedWithItsKey)
{
    // A folder counts as signed through --list-key, through the key an
    // earlier signed publish recorded in it, or through an earlier
    // signature beside its list. Refused: exit code 2, the folder untouched.
    struct Case {
        const char* what;
        const wchar_t* earlier;    // key of an earlier signed publish into the folder; null: none
        bool bSignatureRemoved;    // that publish's signature since taken away, its record kept
        const wchar_t* sign;       // --sign with this fixture key; null: unsigned
        const wchar_t* listKey;    // --list-key with this fixture's public key file; null: none
        DWORD dwExit;
        const wchar_t* fix;        // part of the refusal's message
    } cases[] = {
        { "unsigned beside an earlier signature", L"a", false, nullptr, nullptr, 2, L"sign it with --sign KEY-FILE" },
        { "unsigned into a folder whose key is recorded", L"a", true, nullptr, nullptr, 2, L"sign it with --sign KEY-FILE" },
        { "unsigned with --list-key", nullptr, false, nullptr, L"a", 2, L"sign it with --sign KEY-FILE" },
        { "unsigned with --list-key into a signed folder", L"a", false, nullptr, L"a", 2, L"sign it with --sign KEY-FILE" },
        { "signed with a key other than --list-key", nullptr, false, L"c", L"a", 2, L"Sign with the private key of --list-key" },
        { "signed with a key other than the folder's", L"a", false, L"c", nullptr, 2, L"Sign with the folder's key" },
        { "signed with a key other than the folder's, its signature removed", L"a", true, L"c", nullptr, 2,
          L"Sign with the folder's key" },
        { "signed with the folder's key", L"a", false, L"a", nullptr, 0, nullptr },
        { "signed with the key of --list-key", nullptr, false, L"a", L"a", 0, nullptr },
        { "a new key that installs trust now, named with --list-key", L"a", false, L"c", L"c", 0, nullptr },
        { "unsigned into a folder never signed", nullptr, false, nullptr, nullptr, 0, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Release release;
        TempFolder out(L"out");
        const std::wstring rel = release.folder.Path(), server = out / L"www";
        const std::wstring list = server + L"\\updatelist.xml", record = server + L"\\updatelist.key";
        std::wstring output;
        if (c.earlier) {
            ASSERT_EQ(0u, RunPublisher({ rel, L"1.0.0", L"--server-folder", server, L"--sign",
                                         Fixture(std::wstring(c.earlier) + L".pem") }, &output)) << Narrow(output);
            EXPECT_EQ(ReadFile(Fixture(std::wstring(c.earlier) + L".pub")) + "\n", ReadFile(record)) << "its key recorded";
            if (c.bSignatureRemoved) ASSERT_TRUE(DeleteFileW((list + L".sig").c_str()));
        }
        const std::vector<std::wstring> before = ListFiles(out.Path());
        const std::string listBefore = c.earlier ? ReadFile(list) : std::string();
        std::vector<std::wstring> arguments = { rel, L"1.1.0", L"--server-folder", server };
        if (c.sign) arguments.insert(arguments.end(), { L"--sign", Fixture(std::wstring(c.sign) + L".pem") });
        if (c.listKey) arguments.insert(arguments.end(), { L"--list-key", Fixture(std::wstring(c.listKey) + L".pub") });
        EXPECT_EQ(c.dwExit, RunPublisher(arguments, &output)) << Narrow(output);
        if (c.dwExit != 0) {
            EXPECT_NE(std::wstring::npos, output.find(c.fix)) << Narrow(output);
            EXPECT_EQ(before, ListFiles(out.Path())) << "nothing was written";
            if (c.earlier) EXPECT_EQ(listBefore, ReadFile(list));
            continue;
        }
        if (!c.sign) {
            EXPECT_FALSE(Exists(list + L".sig"));
            EXPECT_FALSE(Exists(record));
            continue;
        }
        const std::string keyText = ReadFile(Fixture(std::wstring(c.sign) + L".pub"));
        EXPECT_TRUE(Verifies(list, std::wstring(keyText.begin(), keyText.end())));
        EXPECT_EQ(keyText + "\n", ReadFile(record)) << "the key the folder's lists are signed with from now on";
    }
}

TEST(PublisherKeys, ASignatureThatCannotBeWrittenLeavesTheEarlierListAndSignatureTogether)
{
    // The signature is made ready beside its place before the list is
    // replaced: when it cannot be, the earlier list keeps its own signature.
    Release release;
    TempFolder out(L"out");
    const std::wstring rel = release.folder.Path(), server = out / L"www", list = server + L"\\updatelist.xml";
    std::wstring output;
    ASSERT_EQ(0u, RunPublisher({ rel, L"1.0.0", L"--server-folder", server, L"--sign", Fixture(L"a.pem") }, &output))
        << Narrow(output);
    const std::string earlierList = ReadFile(list), earlierSignature = ReadFile(list + L".sig");
    MakeFolders(list + L".sig.partial~\\in the way");
    EXPECT_EQ(3u, RunPublisher({ rel, L"1.1.0", L"--server-folder", server, L"--sign", Fixture(L"a.pem") }, &output))
        << Narrow(output);
    EXPECT_NE(std::wstring::npos, output.find(L"cannot write the signature here")) << Narrow(output);
    EXPECT_EQ(earlierList, ReadFile(list));
    EXPECT_EQ(earlierSignature, ReadFile(list + L".sig"));
    const std::string keyText = ReadFile(Fixture(L"a.pub"));
    EXPECT_TRUE(Verifies(list, std::wstring(keyText.begin(), keyText.end())));
}
