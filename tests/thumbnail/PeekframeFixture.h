// Peekframe.dll loaded into the test process, and the helpers its tests share.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>
#include <thumbcache.h>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace thumbtest {

extern const CLSID kClsidViewExtractor;
extern const CLSID kClsidViewThumbnailProvider;
extern const IID kIidViewExtractor;
extern const GUID kLibidPeekframe;

// The exports of a loaded Peekframe.dll (and Shapeloom's request log).
struct PeekframeLibrary {
    HMODULE hModule = nullptr;
    HRESULT(WINAPI* pfnCanUnloadNow)() = nullptr;
    HRESULT(WINAPI* pfnGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(WINAPI* pfnRegisterServer)() = nullptr;
    HRESULT(WINAPI* pfnUnregisterServer)() = nullptr;
    int (*pfnLastRequest)(wchar_t*, int) = nullptr;

    // Loads the built library once per test program.
    static PeekframeLibrary& Get();
    // A new extractor through the class factory; its IPersistFile.
    IPersistFile* CreateExtractor();
    // A new thumbnail provider through the class factory; its IThumbnailProvider.
    IThumbnailProvider* CreateProvider();
    // The path of Shapeloom's last preview request, and the request count.
    std::wstring LastRequest(int* pnCount = nullptr) const;
};

// The folder of the x64 build's programs and libraries.
std::wstring BinFolder64();

// The built sample document (a 160 by 120 picture), or another one of
// bin\samples: "drawing" (1200 by 900), "large" (8000 by 8000), "oversized"
// (8193 by 8193).
std::wstring SamplePath(const wchar_t* pszName = L"sample");

// Presses OK on the message box of this process showing the given text,
// from a thread of its own, while the test is blocked in the call that
// shows it.
class CBoxDismisser {
public:
    explicit CBoxDismisser(std::wstring text);
    ~CBoxDismisser();
    bool Dismissed() const { return m_bDismissed; }
    // Caption of the box that was dismissed.
    const std::wstring& Caption() const { return m_caption; }

private:
    std::wstring m_text;
    std::wstring m_caption;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDismissed{false};
    std::thread m_thread;
};

// Size of a bitmap in pixels, {0, 0} when it is not one.
SIZE BitmapSize(HBITMAP hBitmap);
// A bitmap's pixels as 32-bit rows from the top; empty when it is none.
std::vector<BYTE> BitmapPixels(HBITMAP hBitmap);
// Bits per pixel of a DIB section, 0 when the bitmap is none.
int DibSectionBits(HBITMAP hBitmap);

// What this process holds, counted by probing, since the system's own
// counts (GetProcessHandleCount, GetGuiResources) answer 0 under Wine:
// kernel handles that answer GetHandleInformation, GDI objects that answer
// GetObjectType, and the process's threads.
int CountOpenHandles();
int CountGdiObjects();
int CountThreads();

// Points this process's temporary folder (TMP, TEMP) at a folder of its own
// while it lives, so that what the provider leaves there can be seen.
class CPrivateTempFolder {
public:
    explicit CPrivateTempFolder(const std::wstring& folder);
    ~CPrivateTempFolder();
    CPrivateTempFolder(const CPrivateTempFolder&) = delete;
    CPrivateTempFolder& operator=(const CPrivateTempFolder&) = delete;

private:
    std::wstring m_savedTmp, m_savedTemp;
};

template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    explicit ComPtr(T* pAttach) : p(pAttach) {}
    ~ComPtr() { if (p) p->Release(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p; }
    T** operator&() { return &p; }
    void** Out() { return reinterpret_cast<void**>(&p); }
};

} // namespace thumbtest
