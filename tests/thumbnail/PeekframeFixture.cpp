#include "PeekframeFixture.h"
#include <gtest/gtest.h>
#include "TestSupport.h"

namespace thumbtest {

const CLSID kClsidViewExtractor = {0x6B1E4A90, 0x3D57, 0x4C28, {0x9F, 0x61, 0x0A, 0x7C, 0x52, 0xD8, 0xE4, 0x13}};
const IID kIidViewExtractor = {0xA85C27D1, 0x6F3E, 0x4E09, {0x8C, 0x4B, 0x73, 0xD2, 0xE1, 0x6B, 0x0F, 0x95}};
const GUID kLibidPeekframe = {0xD4093F6E, 0x8A21, 0x4B7C, {0xB5, 0xE2, 0x19, 0xF6, 0xC0, 0xA3, 0xD8, 0x57}};

namespace {

template <class Proc>
void Bind(HMODULE hModule, const char* pszName, Proc& pfn)
{
    pfn = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(hModule, pszName)));
}

} // namespace

PeekframeLibrary& PeekframeLibrary::Get()
{
    static PeekframeLibrary s_library = [] {
        PeekframeLibrary library;
        std::wstring path = testsupport::BinFolder() + L"\\Peekframe.dll";
        library.hModule = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!library.hModule) return library;
        Bind(library.hModule, "DllCanUnloadNow", library.pfnCanUnloadNow);
        Bind(library.hModule, "DllGetClassObject", library.pfnGetClassObject);
        Bind(library.hModule, "DllRegisterServer", library.pfnRegisterServer);
        Bind(library.hModule, "DllUnregisterServer", library.pfnUnregisterServer);
        Bind(GetModuleHandleW(L"Shapeloom.dll"), "ShapeloomLastRequest", library.pfnLastRequest);
        return library;
    }();
    return s_library;
}

IPersistFile* PeekframeLibrary::CreateExtractor()
{
    ComPtr<IClassFactory> factory;
    if (FAILED(pfnGetClassObject(kClsidViewExtractor, IID_IClassFactory, factory.Out()))) return nullptr;
    IPersistFile* pFile = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(&pFile)))) return nullptr;
    return pFile;
}

std::wstring PeekframeLibrary::LastRequest(int* pnCount) const
{
    wchar_t szPath[1024] = {};
    int nCount = pfnLastRequest(szPath, 1024);
    if (pnCount) *pnCount = nCount;
    return szPath;
}

std::wstring BinFolder64()
{
    return testsupport::BuildPath(L"QUILLORA_BUILD") + L"\\x64\\bin";
}

std::wstring SamplePath()
{
    return testsupport::BinFolder() + L"\\samples\\sample.qlx";
}

CBoxDismisser::CBoxDismisser(std::wstring text) : m_text(std::move(text))
{
    m_thread = std::thread([this] {
        testsupport::WaitUntil([this] {
            if (m_bStop) return true;
            for (HWND hWnd : testsupport::WindowsOf(GetCurrentProcessId())) {
                if (testsupport::MessageBoxText(hWnd) != m_text) continue;
                m_caption = testsupport::WindowText(hWnd);
                testsupport::PressButton(hWnd, IDOK);
                m_bDismissed = true;
                return true;
            }
            return false;
        }, 10000);
    });
}

CBoxDismisser::~CBoxDismisser()
{
    m_bStop = true;
    m_thread.join();
}

SIZE BitmapSize(HBITMAP hBitmap)
{
    BITMAP bm = {};
    if (!hBitmap || !GetObjectW(hBitmap, sizeof(bm), &bm)) return SIZE{0, 0};
    return SIZE{bm.bmWidth, bm.bmHeight};
}

} // namespace thumbtest
