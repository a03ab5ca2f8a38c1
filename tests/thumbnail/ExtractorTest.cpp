// The extractor object inside the test process, made through the library's
// own class factory.
#include <gtest/gtest.h>
#include "PeekframeFixture.h"
#include "TestSupport.h"

using namespace thumbtest;
using testsupport::TempFolder;

namespace {

// Checks what the extractor does with the path it is given: sizes and scaling, time stamps, limits
// on path length, failures, and answers to calls it does not support. SetUp makes a new object for
// each test and holds it through two interfaces: m_file takes the path with Load, and m_image then
// acts on that path with GetLocation, Extract and GetDateStamp. GetLocation comes before Extract
// where a test wants a given size, since it is what sets it. The library's LastRequest tells which
// path the renderer was last asked for and how many requests there have been, so a test can see
// past the returned bitmap.
class ExtractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests use m_lib,
        // m_file and m_image without checking them again.
        ASSERT_NE(m_lib.hModule, nullptr) << "Peekframe.dll did not load";
        ASSERT_NE(m_lib.pfnLastRequest, nullptr);
        m_file.p = m_lib.CreateExtractor();
        ASSERT_NE(m_file.p, nullptr);
        // Both pointers lead to the same object: what Load sets through m_file is what Extract and
        // GetDateStamp use through m_image.
        ASSERT_EQ(m_file->QueryInterface(IID_IExtractImage2, m_image.Out()), S_OK);
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; if the
    // attributes cannot be read, the test is marked failed and the result is a zero time.
    FILETIME LastWriteOf(const std::wstring& path)
    {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
        return data.ftLastWriteTime;
    }

    // A reference to a library object that outlives the test. Its request count is not reset here,
    // so tests compare the count before and after instead of expecting a fixed number.
    PeekframeLibrary& m_lib = PeekframeLibrary::Get();
    ComPtr<IPersistFile> m_file;
    ComPtr<IExtractImage2> m_image;
};

bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

} // namespace

TEST_F(ExtractorTest, GetLocationAsksForAsynchronousExtractionOnlyWhenOffered)
{
    // Only the IEIFLAG_ASYNC bit decides between E_PENDING and S_OK. The last case, 0xFFFFFFFE,
    // sets every bit except that one and must still give S_OK.
    struct Case {
        DWORD dwFlags;
        HRESULT hrExpected;
    } cases[] = {
        {IEIFLAG_ASYNC, E_PENDING},
        {IEIFLAG_ASYNC | IEIFLAG_ASPECT | IEIFLAG_OFFLINE, E_PENDING},
        {0, S_OK},
        {IEIFLAG_ASPECT, S_OK},
        {IEIFLAG_SCREEN | IEIFLAG_ORIGSIZE | IEIFLAG_QUALITY, S_OK},
        {0xFFFFFFFE, S_OK},
    };
    ASSERT_EQ(m_file->Load(SamplePath().c_str(), STGM_READ), S_OK);
    for (const Case& c : cases) {
        wchar_t szBuffer[MAX_PATH];
        // Fills the buffer with a marker and ends it at the last place, so an untouched buffer
        // reads back as 259 '#' characters. Any other character or an earlier terminator written
        // by GetLocation changes that text.
        wmemset(szBuffer, L'#', MAX_PATH);
        szBuffer[MAX_PATH - 1] = L'\0';
        DWORD dwPriority = 0x1234;
        DWORD dwFlags = c.dwFlags;
        SIZE size = {96, 96};
        EXPECT_EQ(m_image->GetLocation(szBuffer, MAX_PATH, &dwPriority, &size, 32, &dwFlags), c.hrExpected)
            << std::hex << c.dwFlags;
        EXPECT_EQ(dwFlags, c.dwFlags);
        EXPECT_EQ(dwPriority, 0x1234u);
        EXPECT_EQ(std::wstring(szBuffer), std::wstring(MAX_PATH - 1, L'#'));
    }
}

// The picture is scaled down into the size GetLocation asked for, the aspect
// kept, never enlarged; before any GetLocation it keeps its own size.
TEST_F(ExtractorTest, ExtractScalesThePictureDownToTheSizeAsked)
{
    // The tighter side sets the scale and the other side is rounded. The sample is 160x120: asked
    // for 50x200 it is scaled by 50/160, and 120 becomes 37.5, so 38; asked for 200x30 it is
    // scaled by 30/120 to 40x30. The drawing is 1200x900: asked for 1x1 its height would be 0.75
    // and comes out as 1. A size of 0x0 means no limit.
    struct Case {
        const wchar_t* pszSample;
        SIZE asked;
        SIZE expected;
    } cases[] = {
        {L"sample", {96, 96}, {96, 72}},       {L"sample", {256, 256}, {160, 120}},
        {L"sample", {50, 200}, {50, 38}},      {L"sample", {200, 30}, {40, 30}},
        {L"sample", {0, 0}, {160, 120}},       {L"drawing", {256, 256}, {256, 192}},
        {L"drawing", {1024, 1024}, {1024, 768}}, {L"drawing", {1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(c.pszSample) + L" " + std::to_wstring(c.asked.cx) + L"x" +
                     std::to_wstring(c.asked.cy));
        // One object serves all the cases, so each GetLocation must replace the size before it:
        // 0x0 follows 200x30, and a size left over from there would give 40x30 instead of 160x120.
        ASSERT_EQ(m_file->Load(SamplePath(c.pszSample).c_str(), STGM_READ), S_OK);
        SIZE size = c.asked;
        DWORD dwPriority = 0, dwFlags = IEIFLAG_ASPECT;
        wchar_t szBuffer[MAX_PATH] = {};
        ASSERT_EQ(m_image->GetLocation(szBuffer, MAX_PATH, &dwPriority, &size, 32, &dwFlags), S_OK);
        HBITMAP hBitmap = nullptr;
        ASSERT_EQ(m_image->Extract(&hBitmap), S_OK);
        SIZE got = BitmapSize(hBitmap);
        EXPECT_EQ(got.cx, c.expected.cx);
        EXPECT_EQ(got.cy, c.expected.cy);
        EXPECT_EQ(DibSectionBits(hBitmap), 32);
        EXPECT_EQ(m_lib.LastRequest(), SamplePath(c.pszSample));
        // The bitmap belongs to the caller of Extract, so each round deletes its own.
        DeleteObject(hBitmap);
    }

    // A new object that was never asked a size: the picture's own.
    ComPtr<IPersistFile> fresh(m_lib.CreateExtractor());
    ComPtr<IExtractImage> image;
    ASSERT_EQ(fresh->Load(SamplePath(L"drawing").c_str(), STGM_READ), S_OK);
    ASSERT_EQ(fresh->QueryInterface(IID_IExtractImage, image.Out()), S_OK);
    HBITMAP hBitmap = nullptr;
    ASSERT_EQ(image->Extract(&hBitmap), S_OK);
    EXPECT_EQ(BitmapSize(hBitmap).cx, 1200);
    EXPECT_EQ(BitmapSize(hBitmap).cy, 900);
    DeleteObject(hBitmap);
}

TEST_F(ExtractorTest, ExtractRendersAnewOnEveryCall)
{
    ASSERT_EQ(m_file->Load(SamplePath().c_str(), STGM_READ), S_OK);
    HBITMAP hFirst = nullptr, hSecond = nullptr;
    int nBefore = 0, nAfter = 0;
    // The optional argument receives the running count of requests; the path returned is not
    // needed here.
    m_lib.LastRequest(&nBefore);
    ASSERT_EQ(m_image->Extract(&hFirst), S_OK);
    ASSERT_EQ(m_image->Extract(&hSecond), S_OK);
    m_lib.LastRequest(&nAfter);
    EXPECT_EQ(nAfter - nBefore, 2);
    // Both bitmaps are still alive at this point, so different handles do mean different bitmaps;
    // had the first been deleted, its handle value could have come back.
    EXPECT_NE(hFirst, hSecond);
    DeleteObject(hFirst);
    DeleteObject(hSecond);
}

TEST_F(ExtractorTest, ExtractFailsWithNullHandleWhenTheRendererMakesNoBitmap)
{
    TempFolder folder(L"qlx");
    std::wstring notAPicture = folder / L"broken.qlx";
    testsupport::WriteFile(notAPicture, "this is no picture");
    struct Case {
        const wchar_t* pszWhat;
        std::wstring path;
    } cases[] = {
        {L"unreadable", notAPicture},
        {L"missing", folder / L"missing.qlx"},
    };
    for (const Case& c : cases) {
        // Load succeeds even for a missing or unreadable document: it takes the path, and the
        // failure shows only in Extract.
        ASSERT_EQ(m_file->Load(c.path.c_str(), STGM_READ), S_OK) << c.pszWhat;
        // Starts from a value that is not null, so that the null found afterwards must have been
        // written by Extract.
        HBITMAP hBitmap = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(0x5A5A));
        EXPECT_EQ(m_image->Extract(&hBitmap), E_FAIL) << c.pszWhat;
        EXPECT_EQ(hBitmap, nullptr) << c.pszWhat;
        EXPECT_EQ(m_lib.LastRequest(), c.path);
    }
}

TEST_F(ExtractorTest, BeforeAnyLoadTheEmptyPathIsUsed)
{
    int nBefore = 0, nAfter = 0;
    m_lib.LastRequest(&nBefore);
    HBITMAP hBitmap = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(0x5A5A));
    EXPECT_EQ(m_image->Extract(&hBitmap), E_FAIL);
    EXPECT_EQ(hBitmap, nullptr);
    EXPECT_EQ(m_lib.LastRequest(&nAfter), L"");
    // Extract does not stop early when nothing was loaded: the renderer is still asked, exactly
    // once.
    EXPECT_EQ(nAfter, nBefore + 1);

    // Unlike Extract, which clears its handle on failure, GetDateStamp must leave its argument as
    // it was; the two marker values show that.
    FILETIME ft = {0x11111111, 0x22222222};
    EXPECT_EQ(m_image->GetDateStamp(&ft), E_FAIL);
    EXPECT_EQ(ft.dwLowDateTime, 0x11111111u);
    EXPECT_EQ(ft.dwHighDateTime, 0x22222222u);
}

TEST_F(ExtractorTest, LoadKeepsTheLastPathUpTo499Characters)
{
    TempFolder folder(L"qlx");
    std::wstring first = folder / L"first.qlx";
    // The 5 stands for the separator and ".qlx". With a folder path of 60 characters, 434 letters
    // are added: 60 + 1 + 434 + 4 = 499. The folder path must be shorter than 494 characters, or
    // the unsigned subtraction wraps around.
    std::wstring longest = folder.Path() + L"\\" + std::wstring(499 - folder.Path().size() - 5, L'n') + L".qlx";
    ASSERT_EQ(longest.size(), 499u);
    ASSERT_EQ(m_file->Load(first.c_str(), STGM_READ), S_OK);
    ASSERT_EQ(m_file->Load(longest.c_str(), STGM_READWRITE), S_OK);
    HBITMAP hBitmap = nullptr;
    // No document has this name, so Extract fails; the path the renderer received is what shows
    // that all 499 characters were kept and that the second Load replaced the first.
    EXPECT_EQ(m_image->Extract(&hBitmap), E_FAIL);
    EXPECT_EQ(m_lib.LastRequest(), longest);
}

// A path that does not fit is refused rather than cut: a cut path could name
// another document, whose thumbnail would then be shown.
TEST_F(ExtractorTest, LoadOfAPathOf500OrMoreCharactersFailsAndSoDoesExtract)
{
    // The sample's path padded with separators to 499 characters: what a
    // cut at 499 characters would leave of each longer path below.
    std::wstring padded = SamplePath();
    // Windows takes a run of separators inside a path as one, so the longer path still names the
    // same file. A sample path of 80 characters gets 419 more.
    padded.insert(padded.rfind(L'\\'), std::wstring(499 - padded.size(), L'\\'));
    ASSERT_EQ(padded.size(), 499u);
    ASSERT_EQ(m_file->Load(padded.c_str(), STGM_READ), S_OK);
    HBITMAP hBitmap = nullptr;
    ASSERT_EQ(m_image->Extract(&hBitmap), S_OK) << "the padded path names the sample";
    DeleteObject(hBitmap);

    // At 500 just one x is added, so a cut to 499 would give back the padded path, which can be
    // drawn. E_FAIL from Extract therefore rules out both a cut path and the earlier path staying
    // in use.
    for (size_t nLength : {500u, 501u, 2000u}) {
        std::wstring path = padded + std::wstring(nLength - padded.size(), L'x');
        EXPECT_TRUE(FAILED(m_file->Load(path.c_str(), STGM_READ))) << nLength;
        hBitmap = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(0x5A5A));
        EXPECT_EQ(m_image->Extract(&hBitmap), E_FAIL) << nLength;
        EXPECT_EQ(hBitmap, nullptr);
        FILETIME ft = {};
        EXPECT_EQ(m_image->GetDateStamp(&ft), E_FAIL) << nLength;
        // Puts a good path back, so that the next length again has something to fall back on
        // wrongly if a refused Load kept it.
        ASSERT_EQ(m_file->Load(padded.c_str(), STGM_READ), S_OK);
    }
}

TEST_F(ExtractorTest, GetDateStampFollowsTheDocumentsLastWriteTime)
{
    TempFolder folder(L"qlx");
    std::wstring path = folder / L"dated.qlx";
    testsupport::WriteFile(path, "first");
    // Creation, access and write times all differ, so a wrong one shows.
    {
        HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILETIME ftCreate = {0x10000000, 0x01D00000}, ftAccess = {0x20000000, 0x01D10000},
                 ftWrite = {0x30000000, 0x01D20000};
        ASSERT_TRUE(SetFileTime(h, &ftCreate, &ftAccess, &ftWrite));
        CloseHandle(h);
    }
    ASSERT_EQ(m_file->Load(path.c_str(), STGM_READ), S_OK);
    FILETIME ft = {};
    ASSERT_EQ(m_image->GetDateStamp(&ft), S_OK);
    EXPECT_TRUE(SameTime(ft, FILETIME{0x30000000, 0x01D20000}));

    // Saved again: the new time.
    testsupport::WriteFile(path, "second");
    FILETIME ftNow = LastWriteOf(path);
    // If the second write had left the same time, the comparison below would also pass with a
    // stale stamp.
    ASSERT_FALSE(SameTime(ftNow, FILETIME{0x30000000, 0x01D20000}));
    // There is no new Load before this call: the time has to be read from the file at each call,
    // not remembered from Load.
    ASSERT_EQ(m_image->GetDateStamp(&ft), S_OK);
    EXPECT_TRUE(SameTime(ft, ftNow));

    // Deleted: E_FAIL, the argument untouched.
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    FILETIME ftKept = {7, 9};
    EXPECT_EQ(m_image->GetDateStamp(&ftKept), E_FAIL);
    EXPECT_TRUE(SameTime(ftKept, FILETIME{7, 9}));
}

namespace {

// Carries one call into the thread and its result back out. It lives on the test's stack, and hr
// may be read only once the thread has ended.
struct CallOnThread {
    HRESULT (*pfnCall)(IPersistFile*);
    IPersistFile* pFile;
    HRESULT hr;
};

DWORD WINAPI RunCall(void* pv)
{
    auto* pCall = static_cast<CallOnThread*>(pv);
    pCall->hr = pCall->pfnCall(pCall->pFile);
    return 0;
}

} // namespace

// A shell extension shows no window: each method a thumbnail never needs
// answers at once, from any thread, and leaves no window behind.
TEST_F(ExtractorTest, UnsupportedMethodsAnswerAtOnceWithoutAWindow)
{
    struct Case {
        const wchar_t* pszName;
        HRESULT (*pfnCall)(IPersistFile*);
        HRESULT hrExpected;
    } cases[] = {
        {L"GetCurFile",
         [](IPersistFile* p) {
             // Each case can return only one HRESULT, so a wrong output value is turned into
             // E_UNEXPECTED, which no case expects. Here the marker must survive, as GetCurFile
             // may not touch its argument.
             LPOLESTR psz = reinterpret_cast<LPOLESTR>(static_cast<INT_PTR>(0x77));
             HRESULT hr = p->GetCurFile(&psz);
             return psz == reinterpret_cast<LPOLESTR>(static_cast<INT_PTR>(0x77)) ? hr : E_UNEXPECTED;
         },
         E_NOTIMPL},
        {L"GetClassID",
         [](IPersistFile* p) {
             CLSID clsid = GUID_NULL;
             HRESULT hr = p->GetClassID(&clsid);
             return IsEqualGUID(clsid, kClsidViewExtractor) ? hr : E_UNEXPECTED;
         },
         S_OK},
        {L"GetClassID through IPersist",
         [](IPersistFile* p) {
             ComPtr<IPersist> persist;
             HRESULT hr = p->QueryInterface(IID_IPersist, persist.Out());
             if (FAILED(hr)) return hr;
             CLSID clsid = GUID_NULL;
             hr = persist->GetClassID(&clsid);
             return IsEqualGUID(clsid, kClsidViewExtractor) ? hr : E_UNEXPECTED;
         },
         S_OK},
        {L"GetClassID without an argument", [](IPersistFile* p) { return p->GetClassID(nullptr); }, E_POINTER},
        {L"IsDirty", [](IPersistFile* p) { return p->IsDirty(); }, E_NOTIMPL},
        {L"Save", [](IPersistFile* p) { return p->Save(L"C:\\x.qlx", TRUE); }, E_NOTIMPL},
        {L"SaveCompleted", [](IPersistFile* p) { return p->SaveCompleted(L"C:\\x.qlx"); }, E_NOTIMPL},
    };
    for (const Case& c : cases) {
        // Starting with E_UNEXPECTED keeps a call that never returned from looking like a success.
        // The interface pointer is handed over as it is, without marshalling, so the method runs
        // on the new thread itself.
        CallOnThread call = {c.pfnCall, m_file.p, E_UNEXPECTED};
        HANDLE hThread = CreateThread(nullptr, 0, RunCall, &call, 0, nullptr);
        ASSERT_NE(hThread, nullptr);
        DWORD dwWait = WaitForSingleObject(hThread, 5000);
        if (dwWait == WAIT_TIMEOUT) {
            // Let the stuck call go before the test ends.
            for (HWND hWnd : testsupport::WindowsOf(GetCurrentProcessId())) testsupport::PressButton(hWnd, IDOK);
            // The result of this second wait is not kept: dwWait still holds the time-out, so the
            // case fails below even if closing the window lets the call finish.
            WaitForSingleObject(hThread, 10000);
        }
        CloseHandle(hThread);
        EXPECT_EQ(dwWait, WAIT_OBJECT_0) << c.pszName << " did not return within 5 s";
        EXPECT_EQ(call.hr, c.hrExpected) << c.pszName;
        // Looks at the whole test process, so a window opened by anything else in it would fail
        // the case too.
        EXPECT_TRUE(testsupport::WindowsOf(GetCurrentProcessId()).empty()) << c.pszName << " left a window";
    }
}

TEST_F(ExtractorTest, AnswersItsThreeInterfacesAndIPersist)
{
    ComPtr<IUnknown> unknown;
    ComPtr<IPersist> persist;
    ComPtr<IExtractImage> image;
    ComPtr<IExtractImage2> image2;
    ComPtr<IPersistFile> file;
    ASSERT_EQ(m_file->QueryInterface(IID_IUnknown, unknown.Out()), S_OK);
    ASSERT_EQ(m_file->QueryInterface(IID_IExtractImage, image.Out()), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IExtractImage2, image2.Out()), S_OK);
    ASSERT_EQ(image->QueryInterface(IID_IPersistFile, file.Out()), S_OK);
    // IExtractImage2 derives from IExtractImage, so one pointer serves both.
    EXPECT_EQ(static_cast<void*>(image.p), static_cast<void*>(image2.p));
    // Pins down that IUnknown is answered with the IPersistFile pointer. COM itself only asks that
    // it be the same pointer every time, so a change in which base answers would fail here.
    EXPECT_EQ(static_cast<void*>(unknown.p), static_cast<void*>(file.p));
    EXPECT_EQ(file.p, m_file.p);
    ASSERT_EQ(image->QueryInterface(IID_IPersist, persist.Out()), S_OK);
    EXPECT_EQ(static_cast<void*>(persist.p), static_cast<void*>(file.p)) << "IPersist is IPersistFile's base";

    for (const IID* piid : {&IID_IDispatch, &kIidViewExtractor, &IID_IClassFactory, &IID_IStream,
                            &IID_IThumbnailProvider, &IID_IInitializeWithStream}) {
        // Starts from a value that is not null: a refused QueryInterface must also clear the
        // pointer, as COM requires.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_file->QueryInterface(*piid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
}
