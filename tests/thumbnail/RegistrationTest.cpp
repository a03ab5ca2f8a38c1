// Registration through regsvr32 under the real registry, the type library
// and the version resource of the built library.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include "PeekframeFixture.h"
#include "RegistryDump.h"
#include "TestSupport.h"

using namespace thumbtest;

namespace {

// Key paths here are relative to HKEY_CLASSES_ROOT. This GUID is repeated in kClsidText, so the
// two have to change together or the ProgID and shellex checks compare against the wrong class.
const wchar_t kClassKey[] = L"CLSID\\{6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}";
const wchar_t kProgId[] = L"ThumbPeekframe.Extractor.1";
const wchar_t kIndependentProgId[] = L"ThumbPeekframe.Extractor";
const wchar_t kShellex[] = L".qlx\\shellex";
// The subkey name is the shell's handler category for image extractors; its default value holds
// the CLSID of the class that serves it. Because the name is shared by all software, ownership
// shows only in that value.
const wchar_t kExtractorEntry[] = L".qlx\\shellex\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";
const wchar_t kClsidText[] = L"{6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}";
const wchar_t kProviderClassKey[] = L"CLSID\\{C98F18A9-B6B6-4212-9A4D-9EC3B8E3CBB4}";
// The subkey is the interface id of IThumbnailProvider, the category under which the shell looks
// for a provider. It is a sibling of the extractor entry, so each of the two must be written and
// removed separately.
const wchar_t kProviderEntry[] = L".qlx\\shellex\\{E357FCCD-A995-4576-B01F-234630154E96}";
const wchar_t kProviderText[] = L"{C98F18A9-B6B6-4212-9A4D-9EC3B8E3CBB4}";

// Foreign entries that other software keeps beside ours.
const wchar_t kForeignClass[] = L"CLSID\\{0F0E0D0C-1111-2222-3333-444455556666}";
// It lies under the same shellex key as our two entries, so an unregistration that deleted shellex
// as a whole would be caught.
const wchar_t kForeignShellex[] = L".qlx\\shellex\\{00021500-0000-0000-C000-000000000046}";

// Runs each test against the real registry from an unregistered state. Since the tests share
// HKEY_CLASSES_ROOT and the same keys, they must not run in parallel with each other.
class RegistrationTest : public ::testing::Test {
protected:
    // Cleaning before the test as well as after it covers keys left by a run that ended before its
    // TearDown.
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }

    // Unregisters first and then deletes by force what unregistration is expected to leave: the
    // foreign entries and the .qlx key. The exit code is ignored here, because a test of its own
    // covers it. The whole .qlx tree goes, including values that no test wrote.
    static void Clean()
    {
        RunRegsvr32(true);
        DeleteTree(HKEY_CLASSES_ROOT, kForeignClass);
        DeleteTree(HKEY_CLASSES_ROOT, kForeignShellex);
        DeleteTree(HKEY_CLASSES_ROOT, L".qlx");
    }

    // The path is compared as text with the InprocServer32 value, so it must match the registered
    // spelling exactly, including case and separators.
    static std::wstring Module() { return testsupport::BinFolder() + L"\\Peekframe.dll"; }

    // What the script writes, key by key.
    static void ExpectExactlyTheScriptsKeys()
    {
        // DumpKey sorts its lines by character code, and the expected lists must be in that order.
        // A key comes before its own values ("CLSID" before "CLSID|=..."), and the root's default
        // value comes last because '|' sorts after the letters.
        EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, kProgId),
                  (std::vector<std::wstring>{L"", L"CLSID", std::wstring(L"CLSID|=") + kClsidText,
                                             L"|=Peekframe Thumbnail Extractor Class"}));
        // Upper case sorts before lower case, which puts "CLSID" ahead of "CurVer".
        EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, kIndependentProgId),
                  (std::vector<std::wstring>{L"", L"CLSID", std::wstring(L"CLSID|=") + kClsidText, L"CurVer",
                                             L"CurVer|=ThumbPeekframe.Extractor.1",
                                             L"|=Peekframe Thumbnail Extractor Class"}));
        // The comparison is for the whole list, so an additional subkey or value fails it just as
        // a missing one does. Programmable has a line for the key but none for a value, as it is
        // expected to be empty.
        EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, kClassKey),
                  (std::vector<std::wstring>{L"",
                                             L"InprocServer32",
                                             L"InprocServer32|=" + Module(),
                                             L"InprocServer32|ThreadingModel=Apartment",
                                             L"ProgID",
                                             L"ProgID|=ThumbPeekframe.Extractor.1",
                                             L"Programmable",
                                             L"TypeLib",
                                             L"TypeLib|={D4093F6E-8A21-4B7C-B5E2-19F6C0A3D857}",
                                             L"VersionIndependentProgID",
                                             L"VersionIndependentProgID|=ThumbPeekframe.Extractor",
                                             L"|=Extractor Class"}));
        // Only the entry itself is dumped, not shellex, so foreign siblings do not disturb this
        // check.
        EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, kExtractorEntry),
                  (std::vector<std::wstring>{L"", std::wstring(L"|=") + kClsidText}));
        // The provider: in process with the apartment model, and nothing that
        // turns the shell's process isolation off.
        EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, kProviderClassKey),
                  (std::vector<std::wstring>{L"", L"InprocServer32", L"InprocServer32|=" + Module(),
                                             L"InprocServer32|ThreadingModel=Apartment",
                                             L"|=Peekframe Thumbnail Provider"}));
        EXPECT_EQ(DumpKey(HKEY_CLASSES_ROOT, kProviderEntry),
                  (std::vector<std::wstring>{L"", std::wstring(L"|=") + kProviderText}));
    }
};

} // namespace

// Checks that registration gives the same result on a clean registry and over an existing, altered
// one.
TEST_F(RegistrationTest, RegisteringTwiceLeavesExactlyTheScriptsKeys)
{
    ASSERT_EQ(RunRegsvr32(false), 0u);
    ExpectExactlyTheScriptsKeys();

    // Left-overs in the class key go at the next registration; the class
    // key is rebuilt from scratch.
    WriteString(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\LocalServer32", nullptr, L"C:\\stale.exe");
    // A named value on the class key itself: deleting only the subkeys would leave it behind.
    WriteString(HKEY_CLASSES_ROOT, kClassKey, L"AppID", L"{stale}");
    // Two levels below the class key, so the rebuild has to remove nested keys and not just direct
    // children.
    WriteString(HKEY_CLASSES_ROOT, std::wstring(kClassKey) + L"\\Programmable\\Old", nullptr, L"x");
    // This value would tell the shell to load the provider in its own process. It must not survive
    // a new registration.
    WriteString(HKEY_CLASSES_ROOT, kProviderClassKey, L"DisableProcessIsolation", L"1");
    WriteString(HKEY_CLASSES_ROOT, std::wstring(kProviderClassKey) + L"\\LocalServer32", nullptr, L"C:\\stale.exe");
    ASSERT_EQ(RunRegsvr32(false), 0u);
    ExpectExactlyTheScriptsKeys();
}

// The foreign entries are written before registration, so they have to come through both
// registering and unregistering unchanged.
TEST_F(RegistrationTest, UnregisteringRemovesOurKeysAndKeepsForeignOnes)
{
    WriteString(HKEY_CLASSES_ROOT, kForeignClass, nullptr, L"Other Class");
    WriteString(HKEY_CLASSES_ROOT, L".qlx", nullptr, L"Quillora.Document");
    WriteString(HKEY_CLASSES_ROOT, L".qlx", L"Content Type", L"application/x-quillora");
    WriteString(HKEY_CLASSES_ROOT, kForeignShellex, nullptr, L"{0F0E0D0C-1111-2222-3333-444455556666}");
    ASSERT_EQ(RunRegsvr32(false), 0u);
    ExpectExactlyTheScriptsKeys();
    // Proves that the type library key was there, which gives its absence after unregistration a
    // meaning.
    ASSERT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\{D4093F6E-8A21-4B7C-B5E2-19F6C0A3D857}\\1.0"));

    ASSERT_EQ(RunRegsvr32(true), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProgId));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kIndependentProgId));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kExtractorEntry));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProviderClassKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProviderEntry));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\{D4093F6E-8A21-4B7C-B5E2-19F6C0A3D857}\\1.0"));
    // Registering a type library also writes keys under Interface, outside the class keys, so
    // their removal is checked separately.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Interface\\{A85C27D1-6F3E-4E09-8C4B-73D2E16B0F95}"));
    // The shared parent must survive; a deletion one level too high would take every class on the
    // machine with it.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    // ReadString returns "<absent>" for a missing key, so these comparisons check both that the
    // entry exists and that its text is unchanged.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kForeignClass), L"Other Class");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L".qlx"), L"Quillora.Document");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L".qlx", L"Content Type"), L"application/x-quillora");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kForeignShellex), L"{0F0E0D0C-1111-2222-3333-444455556666}");
}

// Another program that made itself the extension's thumbnail handler after
// us keeps its entries when we go.
TEST_F(RegistrationTest, UnregisteringKeepsEntriesAnotherProgramTookOver)
{
    ASSERT_EQ(RunRegsvr32(false), 0u);
    const wchar_t kOther[] = L"{0F0E0D0C-1111-2222-3333-444455556666}";
    // Only the default value changes while the key path stays the same. Unregistration therefore
    // has to compare the stored CLSID with its own before it deletes the entry.
    WriteString(HKEY_CLASSES_ROOT, kExtractorEntry, nullptr, kOther);
    WriteString(HKEY_CLASSES_ROOT, kProviderEntry, nullptr, kOther);
    ASSERT_EQ(RunRegsvr32(true), 0u);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kExtractorEntry), kOther);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kProviderEntry), kOther);
    // Our class keys still have to go, even though the extension entries stay.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProviderClassKey));
}

// SetUp has removed .qlx, so registration creates shellex and only our entries are in it. Once
// these are gone the empty shellex must go too, but the extension key itself stays.
TEST_F(RegistrationTest, UnregisteringRemovesAnEmptyShellexButKeepsTheExtensionKey)
{
    ASSERT_EQ(RunRegsvr32(false), 0u);
    ASSERT_EQ(RunRegsvr32(true), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kShellex));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L".qlx"));
}

TEST_F(RegistrationTest, UnregisteringWithNothingRegisteredSucceeds)
{
    // Confirms the starting point; with the class still registered, the next call would not test
    // the empty case.
    ASSERT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_EQ(RunRegsvr32(true), 0u);
    // The second call repeats the check directly after an unregistration, not just after SetUp.
    EXPECT_EQ(RunRegsvr32(true), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

// Looks the library up through the registry and walks its type information, so it covers both the
// registration and the content of the type library.
TEST_F(RegistrationTest, RegisteredTypeLibraryDescribesTheInterfaceAndTheClass)
{
    ASSERT_EQ(RunRegsvr32(false), 0u);
    ComPtr<ITypeLib> typeLib;
    ASSERT_EQ(LoadRegTypeLib(kLibidPeekframe, 1, 0, LOCALE_NEUTRAL, &typeLib), S_OK);

    BSTR bstrName = nullptr, bstrHelp = nullptr;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    ASSERT_EQ(typeLib->GetDocumentation(-1, &bstrName, &bstrHelp, nullptr, nullptr), S_OK);
    EXPECT_STREQ(bstrName, L"PEEKFRAMELib");
    EXPECT_STREQ(bstrHelp, L"Peekframe 1.0 Type Library");
    // The caller owns the returned strings. The two variables are used again for each type below,
    // so they have to be freed before that.
    SysFreeString(bstrName);
    SysFreeString(bstrHelp);

    // wFlag is the flag the type must carry and also selects the branch below: TYPEFLAG_FCANCREATE
    // marks the class, the other case is the interface.
    struct Case {
        const GUID* pguid;
        const wchar_t* pszName;
        const wchar_t* pszHelp;
        WORD wFlag;
    } cases[] = {
        {&kIidViewExtractor, L"IViewExtractor", L"IViewExtractor Interface", TYPEFLAG_FDUAL},
        {&kClsidViewExtractor, L"ViewExtractor", L"ViewExtractor Class", TYPEFLAG_FCANCREATE},
    };
    for (const Case& c : cases) {
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(typeLib->GetTypeInfoOfGuid(*c.pguid, &info), S_OK) << c.pszName;
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &bstrName, &bstrHelp, nullptr, nullptr), S_OK);
        EXPECT_STREQ(bstrName, c.pszName);
        EXPECT_STREQ(bstrHelp, c.pszHelp);
        SysFreeString(bstrName);
        SysFreeString(bstrHelp);
        // The structure belongs to the type info and must go back through ReleaseTypeAttr on the
        // same object, here after the branches that still read it.
        TYPEATTR* pAttr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&pAttr), S_OK);
        EXPECT_TRUE(pAttr->wTypeFlags & c.wFlag) << c.pszName;
        if (c.wFlag == TYPEFLAG_FCANCREATE) {
            // One interface, the default one: IViewExtractor.
            EXPECT_EQ(pAttr->cImplTypes, 1);
            // A reference handle has meaning only for the type info that gave it, so the same
            // object has to resolve it.
            HREFTYPE hRef = 0;
            ComPtr<ITypeInfo> impl;
            ASSERT_EQ(info->GetRefTypeOfImplType(0, &hRef), S_OK);
            ASSERT_EQ(info->GetRefTypeInfo(hRef, &impl), S_OK);
            TYPEATTR* pImplAttr = nullptr;
            ASSERT_EQ(impl->GetTypeAttr(&pImplAttr), S_OK);
            EXPECT_TRUE(IsEqualGUID(pImplAttr->guid, kIidViewExtractor));
            impl->ReleaseTypeAttr(pImplAttr);
            INT nImplFlags = 0;
            ASSERT_EQ(info->GetImplTypeFlags(0, &nImplFlags), S_OK);
            EXPECT_TRUE(nImplFlags & IMPLTYPEFLAG_FDEFAULT);
        } else {
            // The interface half of the dual interface: no members of its
            // own, derived from IDispatch.
            ComPtr<ITypeInfo> iface;
            HREFTYPE hRef = 0;
            // For a dual interface the library hands out the dispatch half. Index -1 leads from
            // there to the other half, the one with the vtable, where the inheritance can be
            // checked.
            if (pAttr->typekind == TKIND_DISPATCH && SUCCEEDED(info->GetRefTypeOfImplType(-1, &hRef))) {
                ASSERT_EQ(info->GetRefTypeInfo(hRef, &iface), S_OK);
            }
            // Falls back to the type info itself when it already is the vtable interface. The
            // pointer is borrowed; iface or info keeps the object alive.
            ITypeInfo* pInterface = iface.p ? iface.p : info.p;
            TYPEATTR* pIfaceAttr = nullptr;
            ASSERT_EQ(pInterface->GetTypeAttr(&pIfaceAttr), S_OK);
            EXPECT_EQ(pIfaceAttr->typekind, TKIND_INTERFACE);
            EXPECT_EQ(pIfaceAttr->cFuncs, 0);
            EXPECT_EQ(pIfaceAttr->cVars, 0);
            ASSERT_EQ(pIfaceAttr->cImplTypes, 1);
            pInterface->ReleaseTypeAttr(pIfaceAttr);
            ComPtr<ITypeInfo> base;
            // For an interface, implemented type 0 is its base interface.
            ASSERT_EQ(pInterface->GetRefTypeOfImplType(0, &hRef), S_OK);
            ASSERT_EQ(pInterface->GetRefTypeInfo(hRef, &base), S_OK);
            TYPEATTR* pBaseAttr = nullptr;
            ASSERT_EQ(base->GetTypeAttr(&pBaseAttr), S_OK);
            EXPECT_TRUE(IsEqualGUID(pBaseAttr->guid, IID_IDispatch));
            base->ReleaseTypeAttr(pBaseAttr);
        }
        info->ReleaseTypeAttr(pAttr);
    }
}

// Reads the version resource from the file without loading or registering the library, so it needs
// no registry fixture.
TEST(PeekframeVersion, VersionResourceNamesTheLibrary)
{
    std::wstring path = testsupport::BinFolder() + L"\\Peekframe.dll";
    DWORD dwHandle = 0;
    DWORD cbInfo = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
    ASSERT_GT(cbInfo, 0u);
    std::vector<BYTE> info(cbInfo);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cbInfo, info.data()));

    // VerQueryValueW returns pointers into the info buffer. They are not freed and are valid only
    // as long as the vector lives.
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&pFixed), &cbFixed));
    // Each DWORD packs two 16-bit parts: 0x00020000 is 2 and 0, 0x00000001 is 0 and 1, together
    // 2.0.0.1. The strings below repeat it as "2, 0, 0, 1", so a version change touches both
    // places.
    EXPECT_EQ(pFixed->dwFileVersionMS, 0x00020000u);
    EXPECT_EQ(pFixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(pFixed->dwProductVersionMS, 0x00020000u);
    EXPECT_EQ(pFixed->dwProductVersionLS, 0x00000001u);

    struct { const wchar_t* pszKey; const wchar_t* pszText; } texts[] = {
        {L"FileDescription", L"Peekframe DLL"},
        {L"FileVersion", L"2, 0, 0, 1"},
        {L"InternalName", L"Peekframe"},
        {L"OriginalFilename", L"Peekframe.DLL"},
        {L"ProductName", L"Peekframe Dynamic Link Library"},
        {L"ProductVersion", L"2, 0, 0, 1"},
    };
    for (const auto& t : texts) {
        wchar_t* pszValue = nullptr;
        UINT cchValue = 0;
        // The block name is the language and code page in hexadecimal: 0409 for U.S. English and
        // 04B0, which is 1200, for Unicode. A resource built with another pair would not be found.
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + t.pszKey;
        ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&pszValue), &cchValue))
            << t.pszKey;
        EXPECT_STREQ(pszValue, t.pszText);
    }
}
