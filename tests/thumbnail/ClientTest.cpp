// A client that finds the extractor as the shell does: from the extension's
// "shellex" entry to the class, through the COM runtime. The thumbnail it
// gets is written as a PNG into the build folder.
#include <gtest/gtest.h>
#include <objidl.h>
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
