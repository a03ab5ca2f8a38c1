// thumbnail_probe MODE DOCUMENT EDGE THREADS ROUNDS: the benchmark's console
// probe (scripts/bench/thumbnail.sh). Loads the Peekframe.dll beside it and
// has THREADS threads each make ROUNDS thumbnails of DOCUMENT within EDGE
// pixels, through the extractor (MODE "extractor") or the provider from a
// stream (MODE "provider"). Prints one line: seconds, thumbnails made, the
// last one's size and the process's peak working set in MiB.
#include <windows.h>
#include <psapi.h>
#include <shlwapi.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>
#include "PeekframeFixture.h"

using namespace thumbtest;

namespace {

// The settings of one run. They are filled in before the threads start and only read afterwards,
// so the threads share them without a lock.
struct Probe {
    HRESULT(WINAPI* pfnGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    std::wstring document;
    LONG nEdge = 96;
    bool bProvider = false;
};

// Goes through the whole sequence from class object to bitmap on each call, so a round includes
// creating the object and loading the document. The caller owns the bitmap; null means that some
// step failed.
HBITMAP ExtractOnce(const Probe& probe)
{
    ComPtr<IClassFactory> factory;
    ComPtr<IPersistFile> file;
    ComPtr<IExtractImage> image;
    // The order matters: each call uses the pointer the one before it delivered, and the chain
    // stops at the first failure.
    if (FAILED(probe.pfnGetClassObject(kClsidViewExtractor, IID_IClassFactory, factory.Out())) ||
        FAILED(factory->CreateInstance(nullptr, IID_IPersistFile, file.Out())) ||
        FAILED(file->Load(probe.document.c_str(), STGM_READ)) ||
        FAILED(file->QueryInterface(IID_IExtractImage, image.Out())))
        return nullptr;
    wchar_t szLocation[MAX_PATH] = {};
    DWORD dwPriority = 0, dwFlags = IEIFLAG_ASPECT;
    SIZE size = {probe.nEdge, probe.nEdge};
    HBITMAP hBitmap = nullptr;
    // GetLocation has to come before Extract, as it is the call that passes on the size, the
    // colour depth and the flags.
    if (FAILED(image->GetLocation(szLocation, MAX_PATH, &dwPriority, &size, 32, &dwFlags))) return nullptr;
    return SUCCEEDED(image->Extract(&hBitmap)) ? hBitmap : nullptr;
}

// The counterpart for the provider, with the same ownership of the result. It opens a new stream
// each time, so no read position is shared between rounds or threads.
HBITMAP ProvideOnce(const Probe& probe)
{
    ComPtr<IClassFactory> factory;
    ComPtr<IThumbnailProvider> provider;
    ComPtr<IInitializeWithStream> init;
    ComPtr<IStream> stream;
    if (FAILED(probe.pfnGetClassObject(kClsidViewThumbnailProvider, IID_IClassFactory, factory.Out())) ||
        FAILED(factory->CreateInstance(nullptr, IID_IThumbnailProvider, provider.Out())) ||
        FAILED(provider->QueryInterface(IID_IInitializeWithStream, init.Out())) ||
        FAILED(SHCreateStreamOnFileEx(probe.document.c_str(), STGM_READ, 0, FALSE, nullptr, &stream)) ||
        FAILED(init->Initialize(stream.p, STGM_READ)))
        return nullptr;
    HBITMAP hBitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    return SUCCEEDED(provider->GetThumbnail(static_cast<UINT>(probe.nEdge), &hBitmap, &alpha)) ? hBitmap : nullptr;
}

} // namespace

// Exit codes: 0 when every thumbnail was made, 1 for wrong usage, 2 when the library did not load,
// 3 when at least one thumbnail is missing.
int wmain(int argc, wchar_t** argv)
{
    if (argc != 6) {
        std::fwprintf(stderr, L"usage: thumbnail_probe extractor|provider DOCUMENT EDGE THREADS ROUNDS\n");
        return 1;
    }
    wchar_t szSelf[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, szSelf, MAX_PATH);
    std::wstring folder(szSelf);
    // Cuts the file name and the backslash before it, so "C:\bin\thumbnail_probe.exe" becomes
    // "C:\bin".
    folder.erase(folder.rfind(L'\\'));
    // With this flag and a full path, the library's own dependencies are searched for in its
    // folder instead of the program's.
    HMODULE hModule = LoadLibraryExW((folder + L"\\Peekframe.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!hModule) {
        std::fwprintf(stderr, L"thumbnail_probe: Peekframe.dll did not load from %ls\n", folder.c_str());
        return 2;
    }
    Probe probe;
    // Class objects come straight from the library's export, so the probe works without
    // registration.
    probe.pfnGetClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    // Any mode other than "provider" runs the extractor.
    probe.bProvider = std::wstring(argv[1]) == L"provider";
    probe.document = argv[2];
    probe.nEdge = static_cast<LONG>(_wtol(argv[3]));
    int nThreads = _wtoi(argv[4]), nRounds = _wtoi(argv[5]);

    // The worker threads do not initialize COM themselves; they rely on the multithreaded
    // apartment this call keeps open until they have been joined.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Each thread writes only its own slot and the vectors keep their size, so no lock is needed.
    std::vector<int> made(nThreads, 0);
    std::vector<SIZE> sizes(nThreads, SIZE{0, 0});
    LARGE_INTEGER liStart = {}, liEnd = {}, liFrequency = {};
    QueryPerformanceFrequency(&liFrequency);
    QueryPerformanceCounter(&liStart);
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, as they are joined below.
        threads.emplace_back([&, t] {
            for (int r = 0; r < nRounds; ++r) {
                HBITMAP hBitmap = probe.bProvider ? ProvideOnce(probe) : ExtractOnce(probe);
                // A failed round does not stop the thread; it shows up in the total and so in the
                // exit code.
                if (!hBitmap) continue;
                ++made[t];
                sizes[t] = BitmapSize(hBitmap);
                DeleteObject(hBitmap);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    QueryPerformanceCounter(&liEnd);
    int nMade = 0;
    for (int n : made) nMade += n;
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    // The size is that of thread 0's last thumbnail, or 0x0 if it made none. Shifting by 20 turns
    // bytes into MiB: 52428800 becomes 50.
    std::printf("%.3f %d %ldx%ld %lu\n",
                static_cast<double>(liEnd.QuadPart - liStart.QuadPart) / static_cast<double>(liFrequency.QuadPart), nMade,
                sizes[0].cx, sizes[0].cy, static_cast<unsigned long>(counters.PeakWorkingSetSize >> 20));
    CoUninitialize();
    // With 4 threads and 25 rounds, 100 thumbnails give 0 and 99 give 3.
    return nMade == nThreads * nRounds ? 0 : 3;
}
