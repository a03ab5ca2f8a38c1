// Both builds of Peekframe in one 64-bit Windows: each registered with the
// regsvr32 of its own bitness into its own registry view, each found by a
// client of its bitness through the shell's own road, and each unregistered
// without touching what the other one still needs. Runs as a 64-bit program
// in the 64-bit prefix; the thumbnails go to screenshots\ of the build.
#include <gtest/gtest.h>
#include <windows.h>
#include "PeekframeFixture.h"
#include "RegistryDump.h"
#include "TestSupport.h"

using namespace thumbtest;

namespace {

const wchar_t kClassKey[] = L"CLSID\\{6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}";
const wchar_t kClsidText[] = L"{6B1E4A90-3D57-4C28-9F61-0A7C52D8E413}";
const wchar_t kExtractorEntry[] = L".qlx\\shellex\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";
const wchar_t kProviderClassKey[] = L"CLSID\\{C98F18A9-B6B6-4212-9A4D-9EC3B8E3CBB4}";
const wchar_t kProviderEntry[] = L".qlx\\shellex\\{E357FCCD-A995-4576-B01F-234630154E96}";
const wchar_t kProviderText[] = L"{C98F18A9-B6B6-4212-9A4D-9EC3B8E3CBB4}";
const wchar_t kProgId[] = L"ThumbPeekframe.Extractor.1";
const wchar_t kTypeLibVersion[] = L"TypeLib\\{D4093F6E-8A21-4B7C-B5E2-19F6C0A3D857}\\1.0";
const wchar_t kForeignShellex[] = L".qlx\\shellex\\{00021500-0000-0000-C000-000000000046}";

struct Build {
    const wchar_t* pszName;
    std::wstring folder;      // Peekframe.dll beside its Shapeloom.dll
    std::wstring regsvr32;    // the registration tool of its bitness
    REGSAM samView;           // its registry view
    const wchar_t* pszPlatform;   // its subkey of the type library's entry
};

Build Build64()
{
    wchar_t szSystem[MAX_PATH] = {};
    GetSystemDirectoryW(szSystem, MAX_PATH);
    return {L"64-bit", BinFolder64(), std::wstring(szSystem) + L"\\regsvr32.exe", KEY_WOW64_64KEY, L"win64"};
}

Build Build32()
{
    wchar_t szSystem[MAX_PATH] = {};
    GetSystemWow64DirectoryW(szSystem, MAX_PATH);
    return {L"32-bit", testsupport::BinFolder(), std::wstring(szSystem) + L"\\regsvr32.exe", KEY_WOW64_32KEY,
            L"win32"};
}

DWORD Regsvr32(const Build& build, bool bUnregister)
{
    std::wstring arguments = std::wstring(bUnregister ? L"/u " : L"") + L"/s \"" + build.folder + L"\\Peekframe.dll\"";
    return testsupport::RunProgram(build.regsvr32, arguments, build.folder);
}

// The in-process server of one of our classes in the build's view,
// "<absent>" when none.
std::wstring ClassServer(const Build& build, const wchar_t* pszClassKey = kClassKey)
{
    std::wstring key = std::wstring(pszClassKey) + L"\\InprocServer32";
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ | build.samView, &hKey) != ERROR_SUCCESS)
        return L"<absent>";
    wchar_t szText[1024] = {};
    DWORD cbText = sizeof(szText) - sizeof(wchar_t);
    LONG nError = RegGetValueW(hKey, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, szText, &cbText);
    RegCloseKey(hKey);
    return nError == ERROR_SUCCESS ? szText : L"<absent>";
}

// Width and height from a PNG file's header, {0, 0} when it is none.
SIZE PngSize(const std::wstring& path)
{
    std::string bytes = testsupport::ReadFile(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0) return SIZE{0, 0};
    auto big = [&](size_t n) {
        return static_cast<LONG>((static_cast<unsigned char>(bytes[n]) << 24) |
                                 (static_cast<unsigned char>(bytes[n + 1]) << 16) |
                                 (static_cast<unsigned char>(bytes[n + 2]) << 8) | static_cast<unsigned char>(bytes[n + 3]));
    };
    return SIZE{big(16), big(20)};
}

class ViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clean();
        ASSERT_TRUE(testsupport::Exists(m_build64.folder + L"\\Peekframe.dll")) << m_build64.folder;
        ASSERT_TRUE(testsupport::Exists(m_build32.folder + L"\\Peekframe.dll")) << m_build32.folder;
        // What other software keeps under the extension.
        WriteString(HKEY_CLASSES_ROOT, L".qlx", nullptr, L"Quillora.Document");
        WriteString(HKEY_CLASSES_ROOT, L".qlx", L"Content Type", L"application/x-quillora");
        WriteString(HKEY_CLASSES_ROOT, kForeignShellex, nullptr, L"{0F0E0D0C-1111-2222-3333-444455556666}");
        m_screenshots = testsupport::BuildPath(L"QUILLORA_BUILD") + L"\\screenshots";
        testsupport::MakeFolders(m_screenshots);
    }
    void TearDown() override { Clean(); }

    void Clean()
    {
        Regsvr32(m_build64, true);
        Regsvr32(m_build32, true);
        DeleteTree(HKEY_CLASSES_ROOT, L".qlx");
    }

    // The client of the build's bitness asks the shell for the sample's
    // thumbnail; its exit code, and the PNG it wrote (one with the suffix).
    DWORD RunClient(const Build& build, const wchar_t* pszSuffix, std::wstring* pPng)
    {
        *pPng = m_screenshots + L"\\thumbnail-" + build.pszPlatform + pszSuffix + L".png";
        DeleteFileW(pPng->c_str());
        std::wstring arguments = L"\"" + SamplePath() + L"\" \"" + *pPng + L"\"";
        return testsupport::RunProgram(build.folder + L"\\demo_thumbnail.exe", arguments, build.folder);
    }

    void ExpectClientGetsTheThumbnail(const Build& build)
    {
        SCOPED_TRACE(std::wstring(build.pszName) + L" client");
        std::wstring png;
        ASSERT_EQ(RunClient(build, L"", &png), 0u);
        SIZE size = PngSize(png);
        EXPECT_EQ(size.cx, 160);
        EXPECT_EQ(size.cy, 120);
    }

    void ExpectClientGetsNone(const Build& build)
    {
        std::wstring png;
        EXPECT_EQ(RunClient(build, L"-unregistered", &png), 2u) << build.pszName;
        EXPECT_FALSE(testsupport::Exists(png));
    }

    void ExpectForeignKeysKept()
    {
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L".qlx"), L"Quillora.Document");
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L".qlx", L"Content Type"), L"application/x-quillora");
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kForeignShellex), L"{0F0E0D0C-1111-2222-3333-444455556666}");
    }

    Build m_build64 = Build64();
    Build m_build32 = Build32();
    std::wstring m_screenshots;
};

} // namespace

TEST_F(ViewsTest, BothBuildsServeClientsOfTheirBitnessThroughTheShell)
{
    ASSERT_EQ(Regsvr32(m_build64, false), 0u);
    ASSERT_EQ(Regsvr32(m_build32, false), 0u);
    EXPECT_EQ(ClassServer(m_build64), m_build64.folder + L"\\Peekframe.dll");
    EXPECT_EQ(ClassServer(m_build32), m_build32.folder + L"\\Peekframe.dll");
    EXPECT_EQ(ClassServer(m_build64, kProviderClassKey), m_build64.folder + L"\\Peekframe.dll");
    EXPECT_EQ(ClassServer(m_build32, kProviderClassKey), m_build32.folder + L"\\Peekframe.dll");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kExtractorEntry), kClsidText);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kProviderEntry), kProviderText);
    ExpectClientGetsTheThumbnail(m_build64);
    ExpectClientGetsTheThumbnail(m_build32);
    ExpectForeignKeysKept();
}

// Either build goes first; the other keeps working, and once both are gone
// nothing of ours is left and nothing of anyone else's is missing.
TEST_F(ViewsTest, UnregisteringEitherBuildLeavesTheOtherWorking)
{
    struct Order {
        Build* pFirst;
        Build* pSecond;
    } orders[] = {{&m_build64, &m_build32}, {&m_build32, &m_build64}};
    for (const Order& order : orders) {
        const Build& first = *order.pFirst;
        const Build& second = *order.pSecond;
        SCOPED_TRACE(std::wstring(first.pszName) + L" unregistered first");
        ASSERT_EQ(Regsvr32(m_build64, false), 0u);
        ASSERT_EQ(Regsvr32(m_build32, false), 0u);

        ASSERT_EQ(Regsvr32(first, true), 0u);
        EXPECT_EQ(ClassServer(first), L"<absent>");
        EXPECT_EQ(ClassServer(second), second.folder + L"\\Peekframe.dll");
        EXPECT_EQ(ClassServer(first, kProviderClassKey), L"<absent>");
        EXPECT_EQ(ClassServer(second, kProviderClassKey), second.folder + L"\\Peekframe.dll");
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kExtractorEntry), kClsidText) << "the shared entry stays";
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kProviderEntry), kProviderText) << "the shared entry stays";
        EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, std::wstring(kProgId) + L"\\CLSID"), kClsidText);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(kTypeLibVersion) + L"\\0\\" + first.pszPlatform));
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::wstring(kTypeLibVersion) + L"\\0\\" + second.pszPlatform));
        ExpectClientGetsTheThumbnail(second);
        ExpectClientGetsNone(first);
        ExpectForeignKeysKept();

        ASSERT_EQ(Regsvr32(second, true), 0u);
        EXPECT_EQ(ClassServer(second), L"<absent>");
        EXPECT_EQ(ClassServer(second, kProviderClassKey), L"<absent>");
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kExtractorEntry));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProviderEntry));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProgId));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibVersion));
        ExpectClientGetsNone(second);
        ExpectForeignKeysKept();
    }
}
