// The provider as the shell runs it isolated: in a surrogate process of its
// own (the system's COM surrogate, dllhost), asked from this process through
// the stream interface, the only one an isolated host uses.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include "PeekframeFixture.h"
#include "RegistryDump.h"
#include "TestSupport.h"

using namespace thumbtest;

namespace {

const wchar_t kProviderText[] = L"{C98F18A9-B6B6-4212-9A4D-9EC3B8E3CBB4}";
const wchar_t kProxyClassKey[] = L"CLSID\\{5A0C3E71-92D4-4F0B-8E6A-2C71B9D04F18}";
const wchar_t kProxyText[] = L"{5A0C3E71-92D4-4F0B-8E6A-2C71B9D04F18}";
const wchar_t* const kProxiedInterfaces[] = {
    L"Interface\\{B824B49D-22AC-4161-AC8A-9916E8FA3F7F}",   // IInitializeWithStream
    L"Interface\\{E357FCCD-A995-4576-B01F-234630154E96}",   // IThumbnailProvider
};

// Ids of the running processes with this executable name.
std::vector<DWORD> ProcessesNamed(const wchar_t* pszName)
{
    std::vector<DWORD> ids;
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Process32FirstW(hSnapshot, &entry); bMore; bMore = Process32NextW(hSnapshot, &entry)) {
        if (lstrcmpiW(entry.szExeFile, pszName) == 0) ids.push_back(entry.th32ProcessID);
    }
    CloseHandle(hSnapshot);
    return ids;
}

// The system's surrogate: named by its path in a 64-bit process, where Wine
// would otherwise start its 32-bit one, which cannot load a 64-bit module.
std::wstring Surrogate()
{
    if (sizeof(void*) == 4) return L"";
    wchar_t szSystem[MAX_PATH] = {};
    GetSystemDirectoryW(szSystem, MAX_PATH);
    return std::wstring(szSystem) + L"\\dllhost.exe";
}

class OutOfProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterMissingProxies();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(RunRegsvr32(false), 0u);
        // What a host that isolates its handlers gives the class: the
        // system's surrogate as its server. (The shell brings its own.)
        WriteString(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kProviderText, L"DllSurrogate", Surrogate());
        WriteString(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kProviderText, L"AppID", kProviderText);
        // A surrogate of the client's own bitness, as the 64-bit shell has.
        DWORD dwBitness = 1;
        RegSetKeyValueW(HKEY_CLASSES_ROOT, (std::wstring(L"AppID\\") + kProviderText).c_str(), L"PreferredServerBitness",
                        REG_DWORD, &dwBitness, sizeof(dwBitness));
    }
    void TearDown() override
    {
        CoUninitialize();
        RunRegsvr32(true);
        DeleteTree(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kProviderText);
        DeleteTree(HKEY_CLASSES_ROOT, L".qlx");
        for (const std::wstring& key : m_written) DeleteTree(HKEY_CLASSES_ROOT, key);
    }

    // Where the system has no proxy for the provider's interfaces (Wine),
    // the test's own stands in for this run.
    void RegisterMissingProxies()
    {
        std::wstring proxy = testsupport::BinFolder() + L"\\ThumbnailProxy.dll";
        if (!testsupport::Exists(proxy)) return;
        for (const wchar_t* pszInterface : kProxiedInterfaces) {
            if (KeyExists(HKEY_CLASSES_ROOT, pszInterface)) continue;
            WriteString(HKEY_CLASSES_ROOT, std::wstring(pszInterface) + L"\\ProxyStubClsid32", nullptr, kProxyText);
            m_written.push_back(pszInterface);
        }
        if (m_written.empty()) return;
        WriteString(HKEY_CLASSES_ROOT, std::wstring(kProxyClassKey) + L"\\InprocServer32", nullptr, proxy);
        WriteString(HKEY_CLASSES_ROOT, std::wstring(kProxyClassKey) + L"\\InprocServer32", L"ThreadingModel", L"Both");
        m_written.push_back(kProxyClassKey);
    }

    std::vector<std::wstring> m_written;
};

} // namespace

TEST_F(OutOfProcessTest, ProviderInASurrogateAnswersThroughTheStreamInterface)
{
    ComPtr<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(kClsidViewThumbnailProvider, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                  unknown.Out());
    if (FAILED(hr)) GTEST_SKIP() << "the COM surrogate did not host the provider here: 0x" << std::hex << hr;
    EXPECT_EQ(GetModuleHandleW(L"Peekframe.dll"), nullptr) << "the provider runs in this process";
    EXPECT_FALSE(ProcessesNamed(L"dllhost.exe").empty());

    ComPtr<IInitializeWithStream> init;
    hr = unknown->QueryInterface(IID_IInitializeWithStream, init.Out());
    if (FAILED(hr)) {
        GTEST_SKIP() << "hosted, but its interfaces do not cross processes here (no proxy for "
                        "IInitializeWithStream, and none of the test's registered): 0x"
                     << std::hex << hr;
    }
    ComPtr<IStream> stream;
    ASSERT_EQ(SHCreateStreamOnFileEx(SamplePath(L"drawing").c_str(), STGM_READ, 0, FALSE, nullptr, &stream), S_OK);
    ASSERT_EQ(init->Initialize(stream.p, STGM_READ), S_OK);
    ComPtr<IThumbnailProvider> provider;
    ASSERT_EQ(unknown->QueryInterface(IID_IThumbnailProvider, provider.Out()), S_OK);
    HBITMAP hBitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    ASSERT_EQ(provider->GetThumbnail(256, &hBitmap, &alpha), S_OK);
    EXPECT_EQ(BitmapSize(hBitmap).cx, 256);
    EXPECT_EQ(BitmapSize(hBitmap).cy, 192);
    EXPECT_EQ(alpha, WTSAT_RGB);
    DeleteObject(hBitmap);
}
