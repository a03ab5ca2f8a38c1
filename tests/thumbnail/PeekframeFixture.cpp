/*
 * Loads Peekframe.dll into the test process, makes its objects through the exported class factory
 * function, and measures bitmaps and process resources for the tests. PeekframeLibrary::Get does
 * the loading once, and the Create methods and LastRequest work through the function pointers it
 * bound, so hModule has to be checked first. The two guard classes act from construction to
 * destruction: one answers a message box from its own thread, the other redirects the temporary
 * folder. initguid.h has to stay ahead of the other headers, because it turns their DEFINE_GUID
 * declarations into definitions.
 */
#include <initguid.h>
#include "PeekframeFixture.h"
#include <tlhelp32.h>
#include <gtest/gtest.h>
#include "TestSupport.h"

namespace thumbtest {

const CLSID kClsidViewExtractor = {0x6B1E4A90, 0x3D57, 0x4C28, {0x9F, 0x61, 0x0A, 0x7C, 0x52, 0xD8, 0xE4, 0x13}};
const CLSID kClsidViewThumbnailProvider = {0xC98F18A9, 0xB6B6, 0x4212, {0x9A, 0x4D, 0x9E, 0xC3, 0xB8, 0xE3, 0xCB, 0xB4}};
const IID kIidViewExtractor = {0xA85C27D1, 0x6F3E, 0x4E09, {0x8C, 0x4B, 0x73, 0xD2, 0xE1, 0x6B, 0x0F, 0x95}};
const GUID kLibidPeekframe = {0xD4093F6E, 0x8A21, 0x4B7C, {0xB5, 0xE2, 0x19, 0xF6, 0xC0, 0xA3, 0xD8, 0x57}};

namespace {

template <class Proc>
void Bind(HMODULE hModule, const char* pszName, Proc& pfn)
{
    // A name that is not exported leaves pfn null.
    pfn = reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(hModule, pszName)));
}

} // namespace

// The lambda runs on the first call alone, even with several threads. A failed load is remembered
// too: hModule stays null and is not tried again.
PeekframeLibrary& PeekframeLibrary::Get()
{
    static PeekframeLibrary s_library = [] {
        PeekframeLibrary library;
        std::wstring path = testsupport::BinFolder() + L"\\Peekframe.dll";
        // With this flag and a full path, the libraries Peekframe.dll depends on are looked for in
        // its own folder first, not in that of the test program.
        library.hModule = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!library.hModule) return library;
        Bind(library.hModule, "DllCanUnloadNow", library.pfnCanUnloadNow);
        Bind(library.hModule, "DllGetClassObject", library.pfnGetClassObject);
        Bind(library.hModule, "DllRegisterServer", library.pfnRegisterServer);
        Bind(library.hModule, "DllUnregisterServer", library.pfnUnregisterServer);
        // Shapeloom.dll comes in as an import of Peekframe.dll, so its handle can be asked for
        // only after the load above.
        Bind(GetModuleHandleW(L"Shapeloom.dll"), "ShapeloomLastRequest", library.pfnLastRequest);
        return library;
    }();
    return s_library;
}

// The caller owns the one reference returned and must release it, or the module stays locked. Null
// means that the factory or the object could not be had.
IPersistFile* PeekframeLibrary::CreateExtractor()
{
    ComPtr<IClassFactory> factory;
    if (FAILED(pfnGetClassObject(kClsidViewExtractor, IID_IClassFactory, factory.Out()))) return nullptr;
    IPersistFile* pFile = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(&pFile)))) return nullptr;
    return pFile;
}

IThumbnailProvider* PeekframeLibrary::CreateProvider()
{
    ComPtr<IClassFactory> factory;
    if (FAILED(pfnGetClassObject(kClsidViewThumbnailProvider, IID_IClassFactory, factory.Out()))) return nullptr;
    IThumbnailProvider* pProvider = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_IThumbnailProvider, reinterpret_cast<void**>(&pProvider))))
        return nullptr;
    return pProvider;
}

// pnCount may be null when the count does not matter.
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

std::wstring SamplePath(const wchar_t* pszName)
{
    return testsupport::BinFolder() + L"\\samples\\" + pszName + L".qlx";
}

// Works on a thread of its own because a message box blocks the thread that shows it. The object
// must therefore exist before the call that brings up the box. Only a box with exactly this text
// is answered.
CBoxDismisser::CBoxDismisser(std::wstring text) : m_text(std::move(text))
{
    m_thread = std::thread([this] {
        testsupport::WaitUntil([this] {
            if (m_bStop) return true;
            for (HWND hWnd : testsupport::WindowsOf(GetCurrentProcessId())) {
                if (testsupport::MessageBoxText(hWnd) != m_text) continue;
                // The caption is read before the button is pressed, as the window goes away
                // afterwards.
                m_caption = testsupport::WindowText(hWnd);
                testsupport::PressButton(hWnd, IDOK);
                m_bDismissed = true;
                return true;
            }
            return false;
        }, 10000);
    });
}

// The flag ends the polling early. The join must follow, since the thread uses the members of this
// object.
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

// Gives four bytes a pixel, rows from top to bottom without padding, so pixel (x, y) starts at (y
// * width + x) * 4. A 160 by 120 bitmap gives 76800 bytes. The result is empty if the bitmap is
// invalid or not all rows could be read.
std::vector<BYTE> BitmapPixels(HBITMAP hBitmap)
{
    SIZE size = BitmapSize(hBitmap);
    if (!size.cx || !size.cy) return {};
    std::vector<BYTE> pixels(static_cast<size_t>(size.cx) * size.cy * 4);
    BITMAPINFO bmi = {};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = size.cx;
    // A negative height asks for the top row first; a positive one would give the rows bottom up.
    bmi.bmiHeader.biHeight = -size.cy;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    HDC hDC = CreateCompatibleDC(nullptr);
    int nRows = GetDIBits(hDC, hBitmap, 0, size.cy, pixels.data(), &bmi, DIB_RGB_COLORS);
    DeleteDC(hDC);
    if (nRows != size.cy) return {};
    return pixels;
}

int DibSectionBits(HBITMAP hBitmap)
{
    DIBSECTION ds = {};
    // GetObjectW fills a whole DIBSECTION only for a DIB section. Any other bitmap returns a
    // smaller size and so gives 0.
    if (!hBitmap || GetObjectW(hBitmap, sizeof(ds), &ds) != sizeof(ds)) return 0;
    return ds.dsBm.bmBitsPixel;
}

// Handle values are multiples of four, so the loop tries 4, 8 and so on below 0x20000. The result
// is meant for comparing before and after, as higher values are not looked at.
int CountOpenHandles()
{
    int nOpen = 0;
    for (ULONG_PTR nValue = 4; nValue < 0x20000; nValue += 4) {
        DWORD dwFlags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(nValue), &dwFlags)) ++nOpen;
    }
    return nOpen;
}

int CountGdiObjects()
{
    int nObjects = 0;
    // The low 16 bits of a GDI handle are its table index, and the loop tries each index except 0.
    for (ULONG_PTR nIndex = 1; nIndex < 0x10000; ++nIndex) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(nIndex))) ++nObjects;
    }
    return nObjects;
}

int CountThreads()
{
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) return -1;
    int nThreads = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry)) {
        // The snapshot holds the threads of the whole system, whatever process id it was given, so
        // they are filtered here.
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++nThreads;
    }
    CloseHandle(hSnapshot);
    return nThreads;
}

namespace {

std::wstring Variable(const wchar_t* pszName)
{
    wchar_t szValue[MAX_PATH + 1] = {};
    DWORD cch = GetEnvironmentVariableW(pszName, szValue, MAX_PATH + 1);
    // For a value that does not fit, the call returns the size needed, which is above MAX_PATH.
    // That case gives an empty string, just like a variable that is not set.
    return cch && cch <= MAX_PATH ? szValue : L"";
}

} // namespace

// The old values are saved in the initializers, before the body overwrites them. Both variables
// are set because GetTempPath looks at TMP first and then at TEMP.
CPrivateTempFolder::CPrivateTempFolder(const std::wstring& folder)
    : m_savedTmp(Variable(L"TMP")), m_savedTemp(Variable(L"TEMP"))
{
    SetEnvironmentVariableW(L"TMP", folder.c_str());
    SetEnvironmentVariableW(L"TEMP", folder.c_str());
}

CPrivateTempFolder::~CPrivateTempFolder()
{
    // A null value removes the variable, so one that was not set before is unset again.
    SetEnvironmentVariableW(L"TMP", m_savedTmp.empty() ? nullptr : m_savedTmp.c_str());
    SetEnvironmentVariableW(L"TEMP", m_savedTemp.empty() ? nullptr : m_savedTemp.c_str());
}

} // namespace thumbtest
