// The machine policy's reader, on a key of this test's own (below the
// current user), so that nothing else running sees it: each value that takes
// effect, and values of the wrong type or empty, which are ignored and noted;
// and the policy's key among the trusted list keys.
#include "ListKeys.h"
#include "UpdatePolicy.h"
#include <gtest/gtest.h>
#include <string>

namespace {
// A fresh key, deleted with its values when the object goes.
class CTestPolicyKey {
public:
    CTestPolicyKey() : m_path(L"Software\\QuilloraTests\\Policy" + std::to_wstring(GetCurrentProcessId()))
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &m_hKey, nullptr));
    }
    ~CTestPolicyKey()
    {
        RegCloseKey(m_hKey);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }
    void Dword(const wchar_t* pszName, DWORD dwValue) const
    {
        RegSetValueExW(m_hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue));
    }
    void Text(const wchar_t* pszName, const std::wstring& value, DWORD dwType = REG_SZ) const
    {
        RegSetValueExW(m_hKey, pszName, 0, dwType, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    UpdatePolicy Read() const { return ReadUpdatePolicy(HKEY_CURRENT_USER, m_path.c_str()); }

private:
    std::wstring m_path;
    HKEY m_hKey = nullptr;
};

// A P-256 public key as the publisher writes it (base64 SubjectPublicKeyInfo).
const wchar_t kP256Key[] = L"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEPZYFMdNB71BCfdWN3Zeyz817SzDhMN2w9goX1eP74aR2tcZ/pb56w9M+"
                           L"jqDB/MvGhN8La5LeLkkWSPDMm+dEQw==";

std::string Notes(const UpdatePolicy& policy)
{
    std::string text;
    for (const CString& strNote : policy.notes) text += WideToUtf8(strNote) + "\n";
    return text;
}
}

TEST(UpdatePolicy, NoKeyIsAnEmptyPolicy)
{
    const UpdatePolicy policy = ReadUpdatePolicy(HKEY_CURRENT_USER, L"Software\\QuilloraTests\\NoSuchPolicy");
    EXPECT_FALSE(policy.bDisableUpdates);
    EXPECT_TRUE(policy.strUpdateURL.IsEmpty());
    EXPECT_TRUE(policy.strListKey.IsEmpty());
    EXPECT_TRUE(policy.strTargetVersionPrefix.IsEmpty());
    EXPECT_TRUE(policy.notes.empty());
}

TEST(UpdatePolicy, EachValueTakesEffectAndIsNoted)
{
    CTestPolicyKey key;
    key.Dword(L"DisableUpdates", 1);
    key.Text(L"UpdateURL", L"https://user:secret@mirror.example/q/");
    key.Text(L"ListKey", std::wstring(L"  ") + kP256Key + L" ");
    key.Text(L"TargetVersionPrefix", L"1.4.");
    const UpdatePolicy policy = key.Read();
    EXPECT_TRUE(policy.bDisableUpdates);
    EXPECT_EQ(CString(L"https://user:secret@mirror.example/q/"), policy.strUpdateURL);
    EXPECT_EQ(CString(kP256Key), policy.strListKey) << "blanks around a text are dropped";
    EXPECT_FALSE(policy.bListKeyUnusable);
    EXPECT_EQ(CString(L"1.4."), policy.strTargetVersionPrefix);
    const std::string notes = Notes(policy);
    EXPECT_EQ("policy: DisableUpdates 1: updates are turned off\n"
              "policy: UpdateURL https://mirror.example/q/ replaces the setting\n"
              "policy: ListKey " + WideToUtf8(kP256Key) + " is the only key that may sign the list\n"
              "policy: TargetVersionPrefix 1.4.: only versions that begin with it are offered\n",
              notes)
        << "the log never holds the URL's password";
}

// A ListKey that is no P-256 public key turns updates off; a version prefix
// without its trailing dot, or one no version can begin with, is said so.
TEST(UpdatePolicy, ValuesThatCannotMeanWhatTheySayAreNoted)
{
    const char* const kKeyNote = "the policy's ListKey is not a P-256 public key; updates stay off until it is mended\n";
    struct Case {
        const char* what;
        const wchar_t* name;
        std::wstring value;
        bool bKeyUnusable;
        const char* note;
    } cases[] = {
        { "a key that is not base64", L"ListKey", L"KEYTEXT", true, kKeyNote },
        { "a key cut short", L"ListKey", std::wstring(kP256Key).substr(0, 80), true, kKeyNote },
        { "a key of another curve (P-384)", L"ListKey",
          L"MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEnwMF+yK7RY716tvxrH9K+1kT9t2rMwh+Id6s/lXBmRPMPcy8Hw6mVjj1H3owuBNGsT5XHpQz6U6X"
          L"WddOGRN190MHygVUgJDMhZCteQtxtaHHGRgRXEqfy/Fdx/7OV8PQ", true, kKeyNote },
        { "a prefix without its dot", L"TargetVersionPrefix", L"1.1", false,
          "policy: TargetVersionPrefix 1.1 has no trailing \".\": only 1.1 and versions that begin with 1.1. are offered, "
          "never 1.10\n" },
        { "a prefix that is not digits and dots", L"TargetVersionPrefix", L"1.4.*", false,
          "policy: TargetVersionPrefix 1.4.* is not digits and dots, so no version begins with it: nothing is offered\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestPolicyKey key;
        key.Text(c.name, c.value);
        const UpdatePolicy policy = key.Read();
        EXPECT_EQ(c.bKeyUnusable, policy.bListKeyUnusable);
        EXPECT_FALSE(policy.bDisableUpdates);
        EXPECT_EQ(c.note, Notes(policy));
    }
}

TEST(UpdatePolicy, WrongTypesAndUnusableValuesAreIgnoredAndNoted)
{
    struct Case {
        const char* what;
        void (*set)(const CTestPolicyKey&);
        const char* note;   // empty: no note
    } cases[] = {
        { "DisableUpdates 0", [](const CTestPolicyKey& k) { k.Dword(L"DisableUpdates", 0); }, "" },
        { "DisableUpdates 2", [](const CTestPolicyKey& k) { k.Dword(L"DisableUpdates", 2); },
          "policy: DisableUpdates ignored: 2 is neither 0 nor 1\n" },
        { "DisableUpdates as text", [](const CTestPolicyKey& k) { k.Text(L"DisableUpdates", L"1"); },
          "policy: DisableUpdates ignored: REG_SZ where a REG_DWORD belongs\n" },
        { "UpdateURL as a number", [](const CTestPolicyKey& k) { k.Dword(L"UpdateURL", 1); },
          "policy: UpdateURL ignored: REG_DWORD where a string (REG_SZ) belongs\n" },
        { "UpdateURL expandable", [](const CTestPolicyKey& k) { k.Text(L"UpdateURL", L"%SERVER%/", REG_EXPAND_SZ); },
          "policy: UpdateURL ignored: REG_EXPAND_SZ where a string (REG_SZ) belongs\n" },
        { "ListKey empty", [](const CTestPolicyKey& k) { k.Text(L"ListKey", L"   "); },
          "policy: ListKey ignored: empty\n" },
        { "ListKey as several strings", [](const CTestPolicyKey& k) { k.Text(L"ListKey", std::wstring(L"A\0B\0", 4), REG_MULTI_SZ); },
          "policy: ListKey ignored: REG_MULTI_SZ where a string (REG_SZ) belongs\n" },
        { "TargetVersionPrefix too long", [](const CTestPolicyKey& k) { k.Text(L"TargetVersionPrefix", std::wstring(3000, L'1')); },
          "policy: TargetVersionPrefix ignored: longer than any value it can take\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestPolicyKey key;
        c.set(key);
        const UpdatePolicy policy = key.Read();
        EXPECT_FALSE(policy.bDisableUpdates);
        EXPECT_TRUE(policy.strUpdateURL.IsEmpty());
        EXPECT_TRUE(policy.strListKey.IsEmpty());
        EXPECT_TRUE(policy.strTargetVersionPrefix.IsEmpty());
        EXPECT_EQ(c.note, Notes(policy));
    }
}

TEST(UpdatePolicy, ThePolicysListKeyIsTheOnlyOneTrustedAndEachKeySaysWhereItComesFrom)
{
    size_t nBuilt = 0;
    for (const wchar_t* const* ppKey = GetBuiltInListKeys(); ppKey && *ppKey; ++ppKey) ++nBuilt;

    std::vector<TrustedListKey> keys = GetTrustedListKeys(L"SETTING", L"");
    ASSERT_EQ(nBuilt + 1, keys.size());
    for (size_t i = 0; i < nBuilt; ++i) EXPECT_STREQ(L"build", ListKeySourceName(keys[i].nSource));
    EXPECT_EQ(CString(L"SETTING"), keys.back().strKey);
    EXPECT_STREQ(L"settings", ListKeySourceName(keys.back().nSource));

    keys = GetTrustedListKeys(L"SETTING", L"POLICY");
    ASSERT_EQ(1u, keys.size());
    EXPECT_EQ(CString(L"POLICY"), keys[0].strKey);
    EXPECT_STREQ(L"policy", ListKeySourceName(keys[0].nSource));
    EXPECT_EQ(std::vector<CString>{ L"POLICY" }, ListKeyTexts(keys));

    EXPECT_EQ(nBuilt, GetTrustedListKeys(L"", L"").size());
}

TEST(UpdatePolicy, KeepRollbackDecidesOverTheSettingOnlyWhenItSaysZeroOrOne)
{
    struct Case {
        const char* what;
        void (*set)(const CTestPolicyKey&);
        int nKeep;
        const char* note;
    } cases[] = {
        { "absent", [](const CTestPolicyKey& k) { k.Text(L"UpdateURL", L"https://mirror.example/q/"); }, -1,
          "policy: UpdateURL https://mirror.example/q/ replaces the setting\n" },
        { "0", [](const CTestPolicyKey& k) { k.Dword(L"KeepRollback", 0); }, 0,
          "policy: KeepRollback 0: no installation keeps what it replaced for /rollback\n" },
        { "1", [](const CTestPolicyKey& k) { k.Dword(L"KeepRollback", 1); }, 1,
          "policy: KeepRollback 1: every installation keeps what it replaced for /rollback\n" },
        { "2", [](const CTestPolicyKey& k) { k.Dword(L"KeepRollback", 2); }, -1,
          "policy: KeepRollback ignored: 2 is neither 0 nor 1\n" },
        { "as text", [](const CTestPolicyKey& k) { k.Text(L"KeepRollback", L"0"); }, -1,
          "policy: KeepRollback ignored: REG_SZ where a REG_DWORD belongs\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestPolicyKey key;
        c.set(key);
        const UpdatePolicy policy = key.Read();
        EXPECT_EQ(c.nKeep, policy.nKeepRollback);
        EXPECT_EQ(c.note, Notes(policy));
    }
}
