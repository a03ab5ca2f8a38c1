// The registrar applied to small scripts under a throw-away key of
// HKEY_CLASSES_ROOT.
#include <gtest/gtest.h>
#include "ComRegistrar.h"
#include "RegistryDump.h"

using namespace thumbtest;

namespace {

// The scripts below spell this name out, so a change here has to be made in each of them.
const wchar_t kScratch[] = L"QuilloraRegistrarTest";

// Clears the key before each test as well as after it, so that leftovers of an interrupted run
// cannot count as results.
class RegistrarTest : public ::testing::Test {
protected:
    void SetUp() override { DeleteTree(HKEY_CLASSES_ROOT, kScratch); }
    void TearDown() override { DeleteTree(HKEY_CLASSES_ROOT, kScratch); }

    // An entry is a key's path below the scratch key, or path|name=value for a value. The empty
    // string is the scratch key itself, and an empty name is the default value.
    std::vector<std::wstring> Dump() { return DumpKey(HKEY_CLASSES_ROOT, kScratch); }
};

} // namespace

// A doubled quote gives one quote, %% gives one percent sign, and a name without a replacement
// stays as written. A brace can open a block or begin a key's name, as the GUID shows.
TEST_F(RegistrarTest, QuotedNamesEscapesAndReplacements)
{
    CComRegistrar registrar;
    registrar.AddReplacement(L"MODULE", L"C:\\lib\\Peek.dll");
    ASSERT_EQ(registrar.StringRegister(L"HKCR\n{\n NoRemove QuilloraRegistrarTest\n {\n"
                                       L"  'two words' = s 'it''s 100%% %MODULE% %OTHER%'\n"
                                       L"  {6B1E4A90-3D57-4C28-9F61-0A7C52D8E413} = s '{x}'\n"
                                       L"  {\n   val Named = s ''\n   'empty'\n  }\n }\n}\n"),
              S_OK);
    EXPECT_EQ(Dump(), (std::vector<std::wstring>{
                          L"",
                          L"two words",
                          L"two words|=it's 100% C:\\lib\\Peek.dll %OTHER%",
                          L"{6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}",
                          L"{6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}\\empty",
                          L"{6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}|={x}",
                          L"{6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}|Named=",
                      }));
}

TEST_F(RegistrarTest, MalformedScriptsAreRefusedBeforeAnythingIsWritten)
{
    // In order: a quote left open, a missing closing brace, a value type d, the root HKLM, and a
    // val without a name.
    const wchar_t* scripts[] = {
        L"HKCR { QuilloraRegistrarTest = s 'unterminated }",
        L"HKCR { QuilloraRegistrarTest { a = s 'x' }",
        L"HKCR { QuilloraRegistrarTest = d 5 }",
        L"HKLM { QuilloraRegistrarTest }",
        L"HKCR { QuilloraRegistrarTest { val = s 'x' } }",
    };
    for (const wchar_t* pszScript : scripts) {
        CComRegistrar registrar;
        EXPECT_TRUE(FAILED(registrar.StringRegister(pszScript))) << pszScript;
        // Some scripts are well formed up to their fault, so a registrar that wrote while it
        // parsed would leave the key behind.
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kScratch)) << pszScript;
    }
}

TEST_F(RegistrarTest, RemovalKeepsWhatTheScriptDoesNotName)
{
    const wchar_t* pszScript =
        L"HKCR { QuilloraRegistrarTest { Plain = s 'p' { Inner = s 'i' } ForceRemove Owned { Sub } } }";
    CComRegistrar registrar;
    ASSERT_EQ(registrar.StringRegister(pszScript), S_OK);
    // The foreign entries are added after registration and are unknown to the script: a value in
    // Plain and a subkey in Owned.
    WriteString(HKEY_CLASSES_ROOT, std::wstring(kScratch) + L"\\Plain", L"Foreign", L"f");
    WriteString(HKEY_CLASSES_ROOT, std::wstring(kScratch) + L"\\Owned\\Foreign", nullptr, L"f");
    ASSERT_EQ(registrar.StringUnregister(pszScript), S_OK);
    // A plain key with a foreign value stays with only that value; a
    // "ForceRemove" key goes whole; the empty parent stays as it holds Plain.
    EXPECT_EQ(Dump(), (std::vector<std::wstring>{L"", L"Plain", L"Plain|Foreign=f"}));
    ASSERT_EQ(registrar.StringUnregister(pszScript), S_OK) << "nothing left to remove";
    // With the foreign value gone Plain is empty, so the next removal takes it and then the parent
    // it kept alive.
    RegDeleteKeyValueW(HKEY_CLASSES_ROOT, (std::wstring(kScratch) + L"\\Plain").c_str(), L"Foreign");
    ASSERT_EQ(registrar.StringUnregister(pszScript), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kScratch));
}

// A value that another program has written over since is its own: removal
// leaves it, and with it the key.
TEST_F(RegistrarTest, RemovalLeavesAValueAnotherProgramWroteOver)
{
    const wchar_t* pszScript =
        L"HKCR { QuilloraRegistrarTest { Entry = s '{AAAA}' Mine = s '{BBBB}' { val Mode = s 'One' } } }";
    CComRegistrar registrar;
    ASSERT_EQ(registrar.StringRegister(pszScript), S_OK);
    // Entry and Mode now differ from the script and must survive. Mine's default value differs
    // only in case, so it is removed, and Mine itself stays because of Mode.
    WriteString(HKEY_CLASSES_ROOT, std::wstring(kScratch) + L"\\Entry", nullptr, L"{CCCC}");
    WriteString(HKEY_CLASSES_ROOT, std::wstring(kScratch) + L"\\Mine", L"Mode", L"Two");
    WriteString(HKEY_CLASSES_ROOT, std::wstring(kScratch) + L"\\Mine", nullptr, L"{bbbb}");
    ASSERT_EQ(registrar.StringUnregister(pszScript), S_OK);
    // The same text in other letter case is still ours.
    EXPECT_EQ(Dump(), (std::vector<std::wstring>{L"", L"Entry", L"Entry|={CCCC}", L"Mine", L"Mine|Mode=Two"}));
}
