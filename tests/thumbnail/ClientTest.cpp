// A client that finds the extractor as the shell does: from the extension's
// "shellex" entry to the class, through the COM runtime. The thumbnail it
// gets is written as a PNG into the build folder.
#include <gtest/gtest.h>
#include <objidl.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <vector>
#include "PngFile.h"
#include "PeekframeFixture.h"
#include "RegistryDump.h"
#include "TestSupport.h"

using namespace thumbtest;

namespace {

const wchar_t kExtractorEntry[] = L".qlx\\shellex\\{BB2E617C-0920-11d1-9A0B-00C04FC2D6C1}";
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(RunRegsvr32(false), 0u);
    }
    void TearDown() override
    {
        CoFreeUnusedLibraries();
        CoUninitialize();
        RunRegsvr32(true);
        DeleteTree(HKEY_CLASSES_ROOT, L".qlx");
    }
};

} // namespace

TEST_F(ClientTest, ShellLikeClientGetsTheThumbnailOfASampleDocument)
{
    std::wstring clsidText = ReadString(HKEY_CLASSES_ROOT, kExtractorEntry);
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromString(clsidText.c_str(), &clsid), S_OK) << clsidText;

    ComPtr<IPersistFile> file;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile, file.Out()), S_OK);
    ASSERT_EQ(file->Load(SamplePath().c_str(), STGM_READ), S_OK);
    ComPtr<IExtractImage> image;
    ASSERT_EQ(file->QueryInterface(IID_IExtractImage, image.Out()), S_OK);

    wchar_t szLocation[MAX_PATH] = {};
    DWORD dwPriority = IEIT_PRIORITY_NORMAL;
    SIZE size = {256, 256};
    DWORD dwFlags = IEIFLAG_ASYNC | IEIFLAG_ASPECT;
    EXPECT_EQ(image->GetLocation(szLocation, MAX_PATH, &dwPriority, &size, 32, &dwFlags), E_PENDING);
    dwFlags = IEIFLAG_ASPECT;
    EXPECT_EQ(image->GetLocation(szLocation, MAX_PATH, &dwPriority, &size, 32, &dwFlags), S_OK);

    HBITMAP hBitmap = nullptr;
    ASSERT_EQ(image->Extract(&hBitmap), S_OK);
    SIZE got = BitmapSize(hBitmap);
    EXPECT_EQ(got.cx, 160);
    EXPECT_EQ(got.cy, 120);

    ComPtr<IExtractImage2> image2;
    ASSERT_EQ(image->QueryInterface(IID_IExtractImage2, image2.Out()), S_OK);
    FILETIME ft = {};
    EXPECT_EQ(image2->GetDateStamp(&ft), S_OK);

    std::wstring folder = testsupport::BuildPath(L"QUILLORA_BUILD") + L"\\screenshots";
    testsupport::MakeFolders(folder);
    std::wstring png = folder + (sizeof(void*) == 8 ? L"\\thumbnail-x64.png" : L"\\thumbnail.png");
    DeleteFileW(png.c_str());
    ASSERT_TRUE(testsupport::SaveBitmapAsPng(hBitmap, png));
    DeleteObject(hBitmap);
    EXPECT_EQ(testsupport::ReadFile(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

namespace {

// Threads that have ended and whose kernel objects are still alive: someone
// still holds a handle of them. Ids that are reused by a live thread do not
// count.
int CountDeadThreadsStillOpen(const std::vector<DWORD>& threadIds)
{
    int nOpen = 0;
    for (DWORD dwId : threadIds) {
        HANDLE hThread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, dwId);
        if (!hThread) continue;
        DWORD dwExit = 0;
        if (GetExitCodeThread(hThread, &dwExit) && dwExit != STILL_ACTIVE) ++nOpen;
        CloseHandle(hThread);
    }
    return nOpen;
}

// Runs nThreads threads of pfnBody one after another, each ended and its
// handle closed before the next starts; the ids of those that succeeded.
std::vector<DWORD> RunThreads(int nThreads, LPTHREAD_START_ROUTINE pfnBody)
{
    std::vector<DWORD> threadIds;
    for (int i = 0; i < nThreads; ++i) {
        DWORD dwId = 0;
        HANDLE hThread = CreateThread(nullptr, 0, pfnBody, nullptr, 0, &dwId);
        if (!hThread) break;
        WaitForSingleObject(hThread, INFINITE);
        DWORD dwExit = 1;
        GetExitCodeThread(hThread, &dwExit);
        CloseHandle(hThread);
        if (dwExit == 0) threadIds.push_back(dwId);
    }
    return threadIds;
}

// As a shell thread does: its own apartment, the extractor through COM (which
// loads the library and, when the apartment ends, frees it again).
DWORD WINAPI ExtractOnce(void*)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    IPersistFile* pFile = nullptr;
    CoCreateInstance(kClsidViewExtractor, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile, reinterpret_cast<void**>(&pFile));
    if (!pFile) {
        CoUninitialize();
        return 1;
    }
    IExtractImage* pImage = nullptr;
    HBITMAP hBitmap = nullptr;
    if (SUCCEEDED(pFile->Load(SamplePath().c_str(), STGM_READ)) &&
        SUCCEEDED(pFile->QueryInterface(IID_IExtractImage, reinterpret_cast<void**>(&pImage)))) {
        pImage->Extract(&hBitmap);
        pImage->Release();
    }
    if (hBitmap) DeleteObject(hBitmap);
    pFile->Release();
    CoUninitialize();
    return hBitmap ? 0 : 1;
}

DWORD WINAPI OpenAndCloseAnApartment(void*)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    CoUninitialize();
    return 0;
}

} // namespace

// The shell calls in from many threads of its own: a thread that used the
// extractor leaves nothing of itself behind once it ends.
TEST_F(ClientTest, ThreadsThatUsedTheExtractorLeaveNoHandleBehind)
{
    std::vector<DWORD> idle = RunThreads(100, OpenAndCloseAnApartment);
    std::vector<DWORD> users = RunThreads(100, ExtractOnce);
    ASSERT_EQ(idle.size(), 100u);
    ASSERT_EQ(users.size(), 100u);
    EXPECT_EQ(CountDeadThreadsStillOpen(idle), 0) << "of 100 threads that never entered Peekframe";
    EXPECT_EQ(CountDeadThreadsStillOpen(users), 0) << "of 100 threads that extracted a thumbnail";
}

namespace {

// One thumbnail through the provider as the shell asks for it: the class
// through COM, then a stream, a path or an item by turns.
bool ProviderThumbnail(int nTurn)
{
    ComPtr<IThumbnailProvider> provider;
    if (FAILED(CoCreateInstance(kClsidViewThumbnailProvider, nullptr, CLSCTX_INPROC_SERVER, IID_IThumbnailProvider,
                                provider.Out())))
        return false;
    std::wstring path = SamplePath(nTurn % 2 ? L"drawing" : L"sample");
    HRESULT hr = E_FAIL;
    if (nTurn % 3 == 0) {
        ComPtr<IStream> stream;
        ComPtr<IInitializeWithStream> init;
        if (SUCCEEDED(hr = SHCreateStreamOnFileEx(path.c_str(), STGM_READ, 0, FALSE, nullptr, &stream)) &&
            SUCCEEDED(hr = provider->QueryInterface(IID_IInitializeWithStream, init.Out())))
            hr = init->Initialize(stream.p, STGM_READ);
    } else if (nTurn % 3 == 1) {
        ComPtr<IInitializeWithFile> init;
        if (SUCCEEDED(hr = provider->QueryInterface(IID_IInitializeWithFile, init.Out())))
            hr = init->Initialize(path.c_str(), STGM_READ);
    } else {
        ComPtr<IShellItem> item;
        ComPtr<IInitializeWithItem> init;
        if (SUCCEEDED(hr = SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, item.Out())) &&
            SUCCEEDED(hr = provider->QueryInterface(IID_IInitializeWithItem, init.Out())))
            hr = init->Initialize(item.p, STGM_READ);
    }
    if (FAILED(hr)) return false;
    HBITMAP hBitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    hr = provider->GetThumbnail(nTurn % 4 ? 96 : 256, &hBitmap, &alpha);
    if (hBitmap) DeleteObject(hBitmap);
    return SUCCEEDED(hr) && hBitmap;
}

// A hundred thumbnails on a thread of its own apartment, as a shell thread
// makes them.
DWORD WINAPI HundredThumbnails(void*)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    bool bAll = true;
    for (int i = 0; i < 100 && bAll; ++i) bAll = ProviderThumbnail(i);
    CoUninitialize();
    return bAll ? 0 : 1;
}

} // namespace

// A folder of documents seen by the shell: 1,000 thumbnails through the
// provider in one process, on ten threads one after another, give back every
// handle, GDI object and thread.
TEST_F(ClientTest, AThousandThumbnailsThroughTheProviderLeaveTheCountsWhereTheyWere)
{
    // The first ones start GDI+ and what COM and the shell keep for good.
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(ProviderThumbnail(i)) << i;
    ASSERT_EQ(RunThreads(1, HundredThumbnails).size(), 1u);

    // The probes see what they are to count.
    int nHandles = CountOpenHandles(), nGdiObjects = CountGdiObjects();
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HBITMAP hProbe = CreateBitmap(4, 4, 1, 32, nullptr);
    EXPECT_EQ(CountOpenHandles(), nHandles + 1);
    EXPECT_EQ(CountGdiObjects(), nGdiObjects + 1);
    CloseHandle(hEvent);
    DeleteObject(hProbe);

    nHandles = CountOpenHandles();
    nGdiObjects = CountGdiObjects();
    int nThreads = CountThreads();
    ASSERT_GT(nThreads, 0);
    std::vector<DWORD> threadIds = RunThreads(10, HundredThumbnails);
    ASSERT_EQ(threadIds.size(), 10u) << "every thread made its hundred thumbnails";
    // No more than before: an idle worker of the system may have ended
    // meanwhile, but nothing of 1,000 thumbnails may stay.
    EXPECT_LE(CountOpenHandles(), nHandles);
    EXPECT_LE(CountGdiObjects(), nGdiObjects);
    EXPECT_LE(CountThreads(), nThreads);
    EXPECT_EQ(CountDeadThreadsStillOpen(threadIds), 0) << "of the ten threads that made them";
}

namespace {

struct UnloadRace {
    HRESULT(WINAPI* pfnGetClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HANDLE hUsed[16] = {};
    HANDLE hEnd = nullptr;
    int nIndex = 0;
};

UnloadRace g_race;

// Uses both classes, says so, and lives on until told to end.
DWORD WINAPI UseAndStayAlive(void* pv)
{
    int nIndex = static_cast<int>(reinterpret_cast<INT_PTR>(pv));
    bool bDrawn = false;
    {
        ComPtr<IClassFactory> extractors, providers;
        ComPtr<IPersistFile> file;
        ComPtr<IExtractImage> image;
        ComPtr<IThumbnailProvider> provider;
        ComPtr<IInitializeWithFile> init;
        HBITMAP hExtracted = nullptr, hProvided = nullptr;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        bDrawn = SUCCEEDED(g_race.pfnGetClassObject(kClsidViewExtractor, IID_IClassFactory, extractors.Out())) &&
                 SUCCEEDED(extractors->CreateInstance(nullptr, IID_IPersistFile, file.Out())) &&
                 SUCCEEDED(file->Load(SamplePath().c_str(), STGM_READ)) &&
                 SUCCEEDED(file->QueryInterface(IID_IExtractImage, image.Out())) &&
                 SUCCEEDED(image->Extract(&hExtracted)) &&
                 SUCCEEDED(g_race.pfnGetClassObject(kClsidViewThumbnailProvider, IID_IClassFactory,
                                                    providers.Out())) &&
                 SUCCEEDED(providers->CreateInstance(nullptr, IID_IThumbnailProvider, provider.Out())) &&
                 SUCCEEDED(provider->QueryInterface(IID_IInitializeWithFile, init.Out())) &&
                 SUCCEEDED(init->Initialize(SamplePath().c_str(), STGM_READ)) &&
                 SUCCEEDED(provider->GetThumbnail(96, &hProvided, &alpha));
        if (hExtracted) DeleteObject(hExtracted);
        if (hProvided) DeleteObject(hProvided);
    }
    SetEvent(g_race.hUsed[nIndex]);
    WaitForSingleObject(g_race.hEnd, 30000);
    return bDrawn ? 0 : 1;
}

} // namespace

// Shell threads that used Peekframe may still run when another thread
// unloads it: once they end, nothing of them is left open either.
TEST_F(ClientTest, ThreadsAliveAcrossAnUnloadLeaveNoHandleBehind)
{
    CoFreeUnusedLibraries();
    std::wstring path = testsupport::BinFolder() + L"\\Peekframe.dll";
    HMODULE hModule = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(hModule, nullptr);
    g_race.pfnGetClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    ASSERT_NE(g_race.pfnGetClassObject, nullptr);
    g_race.hEnd = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int nThreads = 16;
    HANDLE hThreads[nThreads] = {};
    std::vector<DWORD> threadIds(nThreads);
    for (int i = 0; i < nThreads; ++i) {
        g_race.hUsed[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        hThreads[i] = CreateThread(nullptr, 0, UseAndStayAlive, reinterpret_cast<void*>(static_cast<INT_PTR>(i)), 0,
                                   &threadIds[i]);
        ASSERT_NE(hThreads[i], nullptr);
    }
    EXPECT_EQ(WaitForMultipleObjects(nThreads, g_race.hUsed, TRUE, 60000), WAIT_OBJECT_0);

    ASSERT_TRUE(FreeLibrary(hModule));
    EXPECT_EQ(GetModuleHandleW(L"Peekframe.dll"), nullptr) << "still loaded: the threads outlive nothing";
    SetEvent(g_race.hEnd);
    EXPECT_EQ(WaitForMultipleObjects(nThreads, hThreads, TRUE, 30000), WAIT_OBJECT_0);
    for (int i = 0; i < nThreads; ++i) {
        DWORD dwExit = 1;
        GetExitCodeThread(hThreads[i], &dwExit);
        EXPECT_EQ(dwExit, 0u) << "thread " << i << " got no thumbnail";
        CloseHandle(hThreads[i]);
        CloseHandle(g_race.hUsed[i]);
    }
    CloseHandle(g_race.hEnd);
    EXPECT_EQ(CountDeadThreadsStillOpen(threadIds), 0) << "of 16 threads alive while Peekframe was unloaded";
}
