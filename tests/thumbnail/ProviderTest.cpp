// The thumbnail provider inside the test process, made through the library's
// own class factory: its three initialisations, the picture at the shell's
// sizes, its faults, and large documents through both interfaces.
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>
#include "PeekframeFixture.h"
#include "TestSupport.h"

using namespace thumbtest;
using testsupport::TempFolder;

namespace {

// The document source a test gives the provider. Most tests below loop over these values, so that
// a rule is checked for every initialisation and not just for one.
enum class Init { Stream, File, Item };

const wchar_t* NameOf(Init how)
{
    switch (how) {
    case Init::Stream: return L"stream";
    case Init::File: return L"file";
    default: return L"item";
    }
}

// The interface asked for here is released on return, while the provider itself stays alive
// through the caller's reference.
HRESULT InitializeWithStream(IThumbnailProvider* pProvider, IStream* pStream)
{
    ComPtr<IInitializeWithStream> init;
    HRESULT hr = pProvider->QueryInterface(IID_IInitializeWithStream, init.Out());
    return FAILED(hr) ? hr : init->Initialize(pStream, STGM_READ);
}

HRESULT Initialize(IThumbnailProvider* pProvider, Init how, const std::wstring& path)
{
    if (how == Init::Stream) {
        // This reference ends with the block, before the test asks for a thumbnail, so the drawing
        // rests on the reference the provider took for itself.
        ComPtr<IStream> stream;
        // FALSE for creation means a missing file fails here instead of being made empty. Other
        // readers may still open the file while the stream is held, but no writer may.
        HRESULT hr = SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr,
                                            &stream);
        return FAILED(hr) ? hr : InitializeWithStream(pProvider, stream.p);
    }
    if (how == Init::File) {
        ComPtr<IInitializeWithFile> init;
        HRESULT hr = pProvider->QueryInterface(IID_IInitializeWithFile, init.Out());
        return FAILED(hr) ? hr : init->Initialize(path.c_str(), STGM_READ);
    }
    ComPtr<IShellItem> item;
    // The shell parses a path only if it names something that exists, so the document has to be on
    // disk at this point, even in the cases that delete it later.
    HRESULT hr = SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, item.Out());
    if (FAILED(hr)) return hr;
    ComPtr<IInitializeWithItem> init;
    hr = pProvider->QueryInterface(IID_IInitializeWithItem, init.Out());
    return FAILED(hr) ? hr : init->Initialize(item.p, STGM_READ);
}

// A stream of nSize bytes of a pattern, made on the fly; it fails with
// hrFailure once nFailAt bytes were read, and reports its size only when
// bStat. Stands for streams that break, lie or never end.
class CTestStream : public IStream {
public:
    CTestStream(ULONGLONG nSize, ULONGLONG nFailAt, HRESULT hrFailure, bool bStat, std::string prefix = "")
        : m_nSize(nSize), m_nFailAt(nFailAt), m_hrFailure(hrFailure), m_bStat(bStat), m_prefix(std::move(prefix))
    {
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_ISequentialStream)) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&m_nRef)); }
    STDMETHOD_(ULONG, Release)() override
    {
        LONG nRef = InterlockedDecrement(&m_nRef);
        if (nRef == 0) delete this;
        return static_cast<ULONG>(nRef);
    }
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        // The fault comes on the read after nFailAt is reached, not on the one that reaches it.
        // With 1000 bytes, a fault at 500 and reads of 4096, the first read gives 500 bytes and
        // S_OK, and the second gives hrFailure.
        if (m_nPosition >= m_nFailAt) return m_hrFailure;
        // The position never passes the smaller of the two limits, as nRead is cut to what is
        // left, so this subtraction cannot wrap below zero.
        ULONGLONG nLeft = (m_nSize < m_nFailAt ? m_nSize : m_nFailAt) - m_nPosition;
        // The comparison is made in 64 bits before the cast. An endless stream's remainder is
        // therefore not truncated to 32 bits, and the cast value is always below cb.
        ULONG nRead = nLeft < cb ? static_cast<ULONG>(nLeft) : cb;
        BYTE* p = static_cast<BYTE*>(pv);
        // The prefix comes first, then the low byte of the position: byte 300 past a short prefix
        // is 44.
        for (ULONG i = 0; i < nRead; ++i, ++m_nPosition)
            p[i] = m_nPosition < m_prefix.size() ? m_prefix[m_nPosition] : static_cast<BYTE>(m_nPosition);
        if (pcbRead) *pcbRead = nRead;
        // S_FALSE marks a short read at the true end. A read that ends exactly at the last byte
        // still gives S_OK, and the next one gives 0 bytes and S_FALSE, as does the first read of
        // an empty stream.
        return nRead < cb && m_nPosition >= m_nSize ? S_FALSE : S_OK;
    }
    STDMETHOD(Write)(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    STDMETHOD(Seek)(LARGE_INTEGER liMove, DWORD dwOrigin, ULARGE_INTEGER* pNew) override
    {
        // Rewinding to the start is the one move allowed. A reader can neither measure the stream
        // by seeking to its end nor ask for the current position.
        if (dwOrigin != STREAM_SEEK_SET || liMove.QuadPart != 0) return STG_E_INVALIDFUNCTION;
        m_nPosition = 0;
        if (pNew) pNew->QuadPart = 0;
        return S_OK;
    }
    STDMETHOD(SetSize)(ULARGE_INTEGER) override { return E_NOTIMPL; }
    STDMETHOD(CopyTo)(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHOD(Commit)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Revert)() override { return E_NOTIMPL; }
    STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Stat)(STATSTG* pStat, DWORD) override
    {
        // Without an answer here a reader has no size to check beforehand and must count the bytes
        // as they come.
        if (!m_bStat) return E_NOTIMPL;
        *pStat = STATSTG();
        pStat->type = STGTY_STREAM;
        pStat->cbSize.QuadPart = m_nSize;
        return S_OK;
    }
    STDMETHOD(Clone)(IStream**) override { return E_NOTIMPL; }

private:
    // Private, so an object can only live on the heap and end through Release; one on the stack
    // would not compile.
    virtual ~CTestStream() = default;

    // Starts at 1 for the creator, who has to give that reference up with Release.
    LONG m_nRef = 1;
    ULONGLONG m_nSize, m_nFailAt;
    HRESULT m_hrFailure;
    bool m_bStat;
    std::string m_prefix;
    ULONGLONG m_nPosition = 0;
};

// Hands a new test stream to the provider, which keeps its own reference.
HRESULT InitializeWithTestStream(IThumbnailProvider* pProvider, CTestStream* pStream)
{
    // The creator's reference is dropped whether or not the call succeeded. If the provider took
    // none, the stream is deleted here, so callers must not use pStream afterwards.
    HRESULT hr = InitializeWithStream(pProvider, pStream);
    pStream->Release();
    return hr;
}

// The largest 64-bit value: as a failure point it means no fault, as a size it means a stream
// without end.
const ULONGLONG kNever = ~0ull;
// 256 MiB, or 268,435,456 bytes: the stream size the fault cases below step just past.
const ULONGLONG kStreamBound = 256ull * 1024 * 1024;

// Each test gets a new fixture. Its members are built before SetUp and destroyed after TearDown,
// so the temporary folder is already redirected when the first provider is made.
class ProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_lib.hModule, nullptr) << "Peekframe.dll did not load";
        // S_OK and not merely success: S_FALSE would mean that COM was already initialised on this
        // thread by something else.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    // The extractor's picture of a document for a square of nEdge pixels.
    HBITMAP ExtractorPicture(const std::wstring& path, LONG nEdge)
    {
        // Any failed step gives null. A bitmap that is returned belongs to the caller, who must
        // delete it.
        ComPtr<IPersistFile> file(m_lib.CreateExtractor());
        ComPtr<IExtractImage> image;
        if (!file.p || FAILED(file->Load(path.c_str(), STGM_READ)) ||
            FAILED(file->QueryInterface(IID_IExtractImage, image.Out())))
            return nullptr;
        // The aspect flag makes the square a box to fit into, not the size of the result: a 1200
        // by 900 document asked for at 96 comes out as 96 by 72.
        wchar_t szLocation[MAX_PATH] = {};
        DWORD dwPriority = 0, dwFlags = IEIFLAG_ASPECT;
        SIZE size = {nEdge, nEdge};
        HBITMAP hBitmap = nullptr;
        // The size, colour depth and flags reach the extractor only through GetLocation, so it has
        // to come before Extract.
        if (FAILED(image->GetLocation(szLocation, MAX_PATH, &dwPriority, &size, 32, &dwFlags)) ||
            FAILED(image->Extract(&hBitmap)))
            return nullptr;
        return hBitmap;
    }

    PeekframeLibrary& m_lib = PeekframeLibrary::Get();
    // Declared before m_privateTemp, which takes its path. Destruction runs the other way, so TMP
    // and TEMP are restored before this folder object goes.
    TempFolder m_temp{L"tmp"};
    CPrivateTempFolder m_privateTemp{m_temp.Path()};
};

// The colour of the thumbnail's pixel at a fraction of its width and height.
COLORREF PixelAt(const std::vector<BYTE>& pixels, SIZE size, double fx, double fy)
{
    // The fractions must be at least 0 and below 1, since 1.0 would index past the row or the last
    // line. In a 32 by 24 picture, 0.35 and 0.5 give x 11 and y 12, so byte (12 * 32 + 11) * 4 =
    // 1580.
    size_t x = static_cast<size_t>(fx * size.cx), y = static_cast<size_t>(fy * size.cy);
    const BYTE* p = pixels.data() + (y * size.cx + x) * 4;
    // The bytes lie in memory as blue, green, red, alpha, hence the reversed indices.
    return RGB(p[2], p[1], p[0]);
}

// Allows a difference of 3 in each channel for rounding in the scaling: 217, 63, 40 passes for
// 220, 60, 40, but 216 for the red does not. The bytes widen to int before the subtraction, so a
// negative difference does not wrap.
bool Near(COLORREF a, COLORREF b)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= 3 && std::abs(GetGValue(a) - GetGValue(b)) <= 3 &&
           std::abs(GetBValue(a) - GetBValue(b)) <= 3;
}

} // namespace

// The longer side is the size asked for, or the picture's own where that is
// smaller; the aspect is the document's; the pixels are the extractor's.
TEST_F(ProviderTest, EachInitialisationGivesTheExtractorsPictureAtTheShellsSizes)
{
    // The drawing at 96 gives 96 * 900 / 1200 = 72 rows. The sample is 160 wide, so it shrinks for
    // 32 and 96 but stays 160 by 120 for 256 and 1024.
    struct Case {
        const wchar_t* pszSample;
        UINT cx;
        SIZE expected;
    } cases[] = {
        {L"drawing", 32, {32, 24}},   {L"drawing", 96, {96, 72}},   {L"drawing", 256, {256, 192}},
        {L"drawing", 1024, {1024, 768}}, {L"sample", 32, {32, 24}}, {L"sample", 96, {96, 72}},
        {L"sample", 256, {160, 120}}, {L"sample", 1024, {160, 120}},
    };
    for (Init how : {Init::Stream, Init::File, Init::Item}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::wstring(NameOf(how)) + L" " + c.pszSample + L" " + std::to_wstring(c.cx));
            ComPtr<IThumbnailProvider> provider(m_lib.CreateProvider());
            ASSERT_NE(provider.p, nullptr);
            ASSERT_EQ(Initialize(provider.p, how, SamplePath(c.pszSample)), S_OK);
            HBITMAP hBitmap = nullptr;
            WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
            ASSERT_EQ(provider->GetThumbnail(c.cx, &hBitmap, &alpha), S_OK);
            SIZE size = BitmapSize(hBitmap);
            EXPECT_EQ(size.cx, c.expected.cx);
            EXPECT_EQ(size.cy, c.expected.cy);
            EXPECT_EQ(DibSectionBits(hBitmap), 32);
            EXPECT_EQ(alpha, WTSAT_RGB) << "the samples are opaque";

            std::vector<BYTE> pixels = BitmapPixels(hBitmap);
            size_t nClear = 0;
            // Every fourth byte from index 3 is an alpha. Counting the ones that are not 255 gives
            // one failure for a bad picture instead of one for each pixel.
            for (size_t n = 3; n < pixels.size(); n += 4) nClear += pixels[n] != 255;
            EXPECT_EQ(nClear, 0u) << "an opaque thumbnail is opaque in every pixel";
            // Should the extractor fail, its null bitmap gives an empty vector, which differs from
            // the thumbnail's pixels and so fails the comparison too.
            HBITMAP hExtracted = ExtractorPicture(SamplePath(c.pszSample), static_cast<LONG>(c.cx));
            EXPECT_TRUE(pixels == BitmapPixels(hExtracted)) << "the extractor's picture differs";
            // The shapes where the document has them: the disc left of the
            // middle, the box right and above it, background below it.
            EXPECT_TRUE(Near(PixelAt(pixels, size, 0.35, 0.5), RGB(220, 60, 40)));
            EXPECT_TRUE(Near(PixelAt(pixels, size, 0.72, 0.25), RGB(40, 90, 200)));
            EXPECT_TRUE(Near(PixelAt(pixels, size, 0.72, 0.8), RGB(245, 240, 225)));
            EXPECT_TRUE(Near(PixelAt(pixels, size, 0.02, 0.02), RGB(245, 240, 225)));
            // Both bitmaps are the test's to delete. The deletions come after the last EXPECT,
            // which lets the test go on after a failure.
            DeleteObject(hExtracted);
            DeleteObject(hBitmap);
        }
    }
}

// Every fault is a failure code with no bitmap, and no copy of a stream is
// left in the temporary folder.
TEST_F(ProviderTest, FaultsFailWithAnHResultAndLeaveNoCopyBehind)
{
    std::wstring broken = m_temp / L"broken.qlx";
    testsupport::WriteFile(broken, "this is no picture");
    // These bytes feed both the stream that breaks half-way and the documents written only to be
    // deleted.
    std::string sample = testsupport::ReadFile(SamplePath());
    ASSERT_GT(sample.size(), 100u);
    const HRESULT hrTooLarge = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    // A document that is gone by the time its thumbnail is asked for.
    auto initializeThenDelete = [&](IThumbnailProvider* p, Init how) {
        // The name carries the kind of initialisation, giving "deleted-file.qlx" and
        // "deleted-item.qlx", so the two cases do not share a file.
        std::wstring path = m_temp / (std::wstring(L"deleted-") + NameOf(how) + L".qlx");
        testsupport::WriteFile(path, sample);
        // Initialising first is what makes the case: the provider accepts a document that still
        // exists and meets its absence only when it draws.
        HRESULT hr = Initialize(p, how, path);
        DeleteFileW(path.c_str());
        return hr;
    };
    // Each entry initialises the provider its own way and names the code that GetThumbnail, not
    // the initialisation, must return.
    struct Case {
        const wchar_t* pszWhat;
        std::function<HRESULT(IThumbnailProvider*)> initialize;
        UINT cx;
        HRESULT hrExpected;
    } cases[] = {
        {L"an empty stream",
         [](IThumbnailProvider* p) { return InitializeWithTestStream(p, new CTestStream(0, kNever, S_OK, true)); },
         96, E_FAIL},
        {L"a stream that fails half-way",
         [&](IThumbnailProvider* p) {
             // Stat reports the full size and the first half is genuine, so nothing but the read
             // itself reveals the fault. The stream's own code has to come through unchanged.
             return InitializeWithTestStream(
                 p, new CTestStream(sample.size(), sample.size() / 2, STG_E_READFAULT, true, sample));
         },
         96, STG_E_READFAULT},
        {L"a stream that says it is past the bound",
         [](IThumbnailProvider* p) {
             // One byte past the bound, and Stat says so.
             return InitializeWithTestStream(p, new CTestStream(kStreamBound + 1, kNever, S_OK, true));
         },
         96, hrTooLarge},
        {L"a stream that runs past the bound without saying so",
         [](IThumbnailProvider* p) {
             // Neither Stat nor an end of data stops this one, so the case finishes only if the
             // provider counts what it has read and gives up past the bound.
             return InitializeWithTestStream(p, new CTestStream(kNever, kNever, S_OK, false));
         },
         96, hrTooLarge},
        {L"a stream the renderer cannot draw",
         [](IThumbnailProvider* p) {
             // 18 bytes of text and then the pattern up to 4096. Every read succeeds, which leaves
             // the drawing as the step that fails.
             return InitializeWithTestStream(p, new CTestStream(4096, kNever, S_OK, true, "this is no picture"));
         },
         96, E_FAIL},
        {L"a file the renderer cannot draw", [&](IThumbnailProvider* p) { return Initialize(p, Init::File, broken); },
         96, E_FAIL},
        {L"a deleted file", [&](IThumbnailProvider* p) { return initializeThenDelete(p, Init::File); }, 96, E_FAIL},
        {L"a deleted item", [&](IThumbnailProvider* p) { return initializeThenDelete(p, Init::Item); }, 96, E_FAIL},
        {L"a size of 0 (file)", [](IThumbnailProvider* p) { return Initialize(p, Init::File, SamplePath()); }, 0,
         E_INVALIDARG},
        {L"a size of 0 (stream)", [](IThumbnailProvider* p) { return Initialize(p, Init::Stream, SamplePath()); },
         0, E_INVALIDARG},
        {L"a document beyond the pixel bound",
         [](IThumbnailProvider* p) { return Initialize(p, Init::File, SamplePath(L"oversized")); }, 96, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ComPtr<IThumbnailProvider> provider(m_lib.CreateProvider());
        ASSERT_NE(provider.p, nullptr);
        // Even the faulty documents must be accepted here; the faults belong to GetThumbnail.
        ASSERT_EQ(c.initialize(provider.p), S_OK);
        // Both outputs start with values the provider must not leave in place. Null and
        // WTSAT_UNKNOWN afterwards show that it cleared them itself on failure.
        HBITMAP hBitmap = reinterpret_cast<HBITMAP>(static_cast<INT_PTR>(0x5A5A));
        WTS_ALPHATYPE alpha = WTSAT_ARGB;
        EXPECT_EQ(provider->GetThumbnail(c.cx, &hBitmap, &alpha), c.hrExpected);
        EXPECT_EQ(hBitmap, nullptr);
        EXPECT_EQ(alpha, WTSAT_UNKNOWN);
        std::vector<std::wstring> left;
        // The provider is still alive here, so a copy has to be gone by the end of GetThumbnail
        // and not just at the last Release.
        for (const std::wstring& name : testsupport::ListFiles(m_temp.Path())) {
            // A search limited to position 0 is a test for the prefix. It passes over broken.qlx,
            // which the test put in the same folder.
            if (name.rfind(L"Peekframe-", 0) == 0) left.push_back(name);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " copies left, the first " << (left.empty() ? "" : "one");
    }
}

// A size past every picture is no fault: the picture keeps its own size, and
// nothing is made at the size asked.
TEST_F(ProviderTest, ASizeOf100000GivesThePictureAtItsOwnSize)
{
    for (Init how : {Init::Stream, Init::File, Init::Item}) {
        ComPtr<IThumbnailProvider> provider(m_lib.CreateProvider());
        ASSERT_EQ(Initialize(provider.p, how, SamplePath()), S_OK) << NameOf(how);
        HBITMAP hBitmap = nullptr;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        // At the document's aspect a bitmap of the size asked would be 100000 by 75000 pixels of 4
        // bytes, about 30 GB.
        ASSERT_EQ(provider->GetThumbnail(100000, &hBitmap, &alpha), S_OK) << NameOf(how);
        EXPECT_EQ(BitmapSize(hBitmap).cx, 160);
        EXPECT_EQ(BitmapSize(hBitmap).cy, 120);
        DeleteObject(hBitmap);
    }
    // This test writes no file of its own into the folder, so any name at all would be a leftover.
    EXPECT_TRUE(testsupport::ListFiles(m_temp.Path()).empty());
}

namespace {

// A shell item of the file system that gives its path exactly as it was made
// with, as a shell whose own paths are longer than the classic limit does.
class CPathItem : public IShellItem {
public:
    explicit CPathItem(std::wstring path) : m_path(std::move(path)) {}
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IShellItem)) {
            *ppv = static_cast<IShellItem*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(InterlockedIncrement(&m_nRef)); }
    STDMETHOD_(ULONG, Release)() override
    {
        LONG nRef = InterlockedDecrement(&m_nRef);
        if (nRef == 0) delete this;
        return static_cast<ULONG>(nRef);
    }
    STDMETHOD(BindToHandler)(IBindCtx*, REFGUID, REFIID, void** ppv) override
    {
        // Counted before failing, so that the test can tell whether the provider tried to get a
        // stream or another handler from the item.
        ++m_nBinds;
        *ppv = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(GetParent)(IShellItem** ppsi) override
    {
        *ppsi = nullptr;
        return E_NOTIMPL;
    }
    STDMETHOD(GetDisplayName)(SIGDN sigdnName, LPWSTR* ppszName) override
    {
        *ppszName = nullptr;
        // The file system path is the only name given; a provider that asks for another form gets
        // a failure and a null pointer.
        if (sigdnName != SIGDN_FILESYSPATH) return E_NOTIMPL;
        // Counts the terminator: 499 characters take 500 * 2 = 1000 bytes. The memory comes from
        // the COM task allocator because the caller of GetDisplayName frees it with CoTaskMemFree.
        size_t cb = (m_path.size() + 1) * sizeof(wchar_t);
        *ppszName = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
        if (!*ppszName) return E_OUTOFMEMORY;
        memcpy(*ppszName, m_path.c_str(), cb);
        return S_OK;
    }
    STDMETHOD(GetAttributes)(SFGAOF, SFGAOF* psfgaoAttribs) override
    {
        *psfgaoAttribs = 0;
        return E_NOTIMPL;
    }
    STDMETHOD(Compare)(IShellItem*, SICHINTF, int* piOrder) override
    {
        *piOrder = 0;
        return E_NOTIMPL;
    }

    int Binds() const { return m_nBinds; }

private:
    virtual ~CPathItem() = default;

    LONG m_nRef = 1;
    std::wstring m_path;
    int m_nBinds = 0;
};

} // namespace

// The provider keeps the extractor's rule: a path of 500 characters or more
// is refused at its initialisation, never cut, and gets no thumbnail, through
// a file as through an item (which is not read as a stream instead).
TEST_F(ProviderTest, APathOf500OrMoreCharactersIsRefusedByTheFileAndTheItem)
{
    // The sample's path padded with separators: every length below names it.
    std::wstring base = SamplePath();
    // The padding goes in front of the last separator, which leaves the file name whole. Windows
    // reads a run of separators inside a path as one.
    const size_t nSeparator = base.rfind(L'\\');
    auto padded = [&](size_t nLength) {
        // nLength must not be below the length of the base path, or the unsigned subtraction wraps
        // to a huge count. A base of 60 characters padded to 499 gets 439 more separators.
        std::wstring path = base;
        path.insert(nSeparator, std::wstring(nLength - base.size(), L'\\'));
        return path;
    };
    const HRESULT hrTooLong = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    // 499 and 500 sit on either side of the limit, and 2000 is far past it.
    struct Case {
        Init how;
        size_t nLength;
        HRESULT hrInitialize;
    } cases[] = {
        {Init::File, 499, S_OK}, {Init::File, 500, hrTooLong}, {Init::File, 2000, hrTooLong},
        {Init::Item, 499, S_OK}, {Init::Item, 500, hrTooLong}, {Init::Item, 2000, hrTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::wstring(NameOf(c.how)) + L" of " + std::to_wstring(c.nLength) + L" characters");
        const std::wstring path = padded(c.nLength);
        ASSERT_EQ(path.size(), c.nLength);
        ComPtr<IThumbnailProvider> provider(m_lib.CreateProvider());
        ASSERT_NE(provider.p, nullptr);
        // Made for the file cases as well, where it goes unused and its count stays 0. The test
        // holds its own reference because it reads the count after the call.
        CPathItem* pItem = new CPathItem(path);
        HRESULT hr = E_UNEXPECTED;
        if (c.how == Init::File) {
            ComPtr<IInitializeWithFile> init;
            ASSERT_EQ(provider->QueryInterface(IID_IInitializeWithFile, init.Out()), S_OK);
            hr = init->Initialize(path.c_str(), STGM_READ);
        } else {
            ComPtr<IInitializeWithItem> init;
            ASSERT_EQ(provider->QueryInterface(IID_IInitializeWithItem, init.Out()), S_OK);
            hr = init->Initialize(pItem, STGM_READ);
        }
        EXPECT_EQ(hr, c.hrInitialize);
        EXPECT_EQ(pItem->Binds(), 0) << "an item of the file system is never read as a stream";
        // The count has to be read before this, since the item may be deleted here. The drawing
        // below then runs without the test's reference.
        pItem->Release();

        HBITMAP hBitmap = nullptr;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        if (c.hrInitialize == S_OK) {
            ASSERT_EQ(provider->GetThumbnail(96, &hBitmap, &alpha), S_OK) << "the padded path names the sample";
            EXPECT_EQ(BitmapSize(hBitmap).cx, 96);
            DeleteObject(hBitmap);
        } else {
            // A refused path leaves the provider as if it had never been initialised, so it gives
            // the same code as a new one.
            EXPECT_EQ(provider->GetThumbnail(96, &hBitmap, &alpha), E_UNEXPECTED) << "nothing to draw";
            EXPECT_EQ(hBitmap, nullptr);
            if (hBitmap) DeleteObject(hBitmap);
        }
    }
}

// Order matters here: the calls without a document come first, then one accepted initialisation,
// then the refused ones, and last the interface checks on the same object.
TEST_F(ProviderTest, InitialisesOnceAndAnswersItsFourInterfaces)
{
    ComPtr<IThumbnailProvider> provider(m_lib.CreateProvider());
    ASSERT_NE(provider.p, nullptr);
    HBITMAP hBitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    EXPECT_EQ(provider->GetThumbnail(96, &hBitmap, &alpha), E_UNEXPECTED) << "nothing to draw yet";
    // The provider still has no document, so E_POINTER instead of E_UNEXPECTED shows that the
    // pointers are checked first.
    EXPECT_EQ(provider->GetThumbnail(96, nullptr, &alpha), E_POINTER);
    EXPECT_EQ(provider->GetThumbnail(96, &hBitmap, nullptr), E_POINTER);

    ASSERT_EQ(Initialize(provider.p, Init::File, SamplePath()), S_OK);
    const HRESULT hrAgain = HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    for (Init how : {Init::Stream, Init::File, Init::Item}) {
        EXPECT_EQ(Initialize(provider.p, how, SamplePath(L"drawing")), hrAgain) << NameOf(how);
    }
    ASSERT_EQ(provider->GetThumbnail(256, &hBitmap, &alpha), S_OK);
    // At 256 the drawing would be 256 wide and the sample stays at 160, so the width tells which
    // document was kept.
    EXPECT_EQ(BitmapSize(hBitmap).cx, 160) << "the first document counts";
    DeleteObject(hBitmap);

    ComPtr<IUnknown> unknown, again;
    ASSERT_EQ(provider->QueryInterface(IID_IUnknown, unknown.Out()), S_OK);
    for (const IID* piid : {&IID_IInitializeWithStream, &IID_IInitializeWithFile, &IID_IInitializeWithItem}) {
        ComPtr<IUnknown> part;
        EXPECT_EQ(provider->QueryInterface(*piid, part.Out()), S_OK);
    }
    ComPtr<IThumbnailProvider> self;
    // The way back from IUnknown must lead to the very pointer the factory gave, although the
    // object has several interfaces.
    ASSERT_EQ(unknown->QueryInterface(IID_IThumbnailProvider, self.Out()), S_OK);
    EXPECT_EQ(self.p, provider.p);
    for (const IID* piid : {&IID_IExtractImage, &IID_IPersistFile, &IID_IDispatch, &kIidViewExtractor}) {
        // Starts as a non-null value, so that null afterwards shows the failed query cleared it.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(provider->QueryInterface(*piid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
}

namespace {

// The highest working set of the whole process so far, which never falls: earlier tests in the
// same run count too. Gives 0 when the query fails.
SIZE_T PeakMemory()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) ? counters.PeakWorkingSetSize : 0;
}

void ReportPeakMemory(const char* pszWhen)
{
    // The shift by 20 turns bytes into MiB, and the cast fits the value to %lu where SIZE_T is 64
    // bits wide. The figure is only printed; no test depends on it.
    std::printf("peak working set %s: %lu MiB\n", pszWhen, static_cast<unsigned long>(PeakMemory() >> 20));
}

} // namespace

// 8000 by 8000 pixels: the thumbnail is the size asked through either
// interface, and one beyond 64 megapixels is refused.
TEST_F(ProviderTest, LargeDocumentIsScaledDownThroughBothInterfaces)
{
    HBITMAP hExtracted = ExtractorPicture(SamplePath(L"large"), 96);
    ASSERT_NE(hExtracted, nullptr);
    EXPECT_EQ(BitmapSize(hExtracted).cx, 96);
    EXPECT_EQ(BitmapSize(hExtracted).cy, 96);

    ComPtr<IThumbnailProvider> provider(m_lib.CreateProvider());
    ASSERT_EQ(Initialize(provider.p, Init::Stream, SamplePath(L"large")), S_OK);
    HBITMAP hBitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    ASSERT_EQ(provider->GetThumbnail(96, &hBitmap, &alpha), S_OK);
    EXPECT_EQ(BitmapSize(hBitmap).cx, 96);
    EXPECT_EQ(BitmapSize(hBitmap).cy, 96);
    EXPECT_TRUE(BitmapPixels(hBitmap) == BitmapPixels(hExtracted));
    DeleteObject(hBitmap);
    DeleteObject(hExtracted);

    // 8193 by 8193 is 67,125,249 pixels, just over 64 * 1024 * 1024 = 67,108,864. The large sample
    // has 64,000,000.
    EXPECT_EQ(ExtractorPicture(SamplePath(L"oversized"), 96), nullptr) << "past 64 megapixels";
    ReportPeakMemory("after one large document through each interface");
}

// As the shell asks on several threads at once: all eight succeed in one
// process, 32-bit too.
TEST_F(ProviderTest, EightExtractionsOfALargeDocumentAtOnceSucceed)
{
    std::vector<std::thread> threads;
    // Sized before any thread starts, so the elements do not move. Each thread writes only at its
    // own index, and therefore no lock is needed.
    std::vector<SIZE> sizes(8, SIZE{0, 0});
    std::vector<HRESULT> results(8, E_UNEXPECTED);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value, as the loop changes its own copy while the threads run.
        threads.emplace_back([this, i, &sizes, &results] {
            HBITMAP hBitmap = ExtractorPicture(SamplePath(L"large"), 96);
            results[i] = hBitmap ? S_OK : E_FAIL;
            sizes[i] = BitmapSize(hBitmap);
            DeleteObject(hBitmap);
        });
    }
    // Joining all the threads first makes their writes visible to the checks below, which run on
    // the test's thread.
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(results[i], S_OK) << i;
        EXPECT_EQ(sizes[i].cx, 96) << i;
        EXPECT_EQ(sizes[i].cy, 96) << i;
    }
    ReportPeakMemory("after eight large documents at once");
}

// A document on a clear background says so: clear where it is clear, the
// shapes opaque, and a clear pixel's colour does not bleed into their edges.
TEST_F(ProviderTest, ATransparentDocumentGetsTheAlphaType)
{
    for (Init how : {Init::Stream, Init::File, Init::Item}) {
        SCOPED_TRACE(NameOf(how));
        ComPtr<IThumbnailProvider> provider(m_lib.CreateProvider());
        ASSERT_EQ(Initialize(provider.p, how, SamplePath(L"transparent")), S_OK);
        HBITMAP hBitmap = nullptr;
        WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
        ASSERT_EQ(provider->GetThumbnail(96, &hBitmap, &alpha), S_OK);
        SIZE size = BitmapSize(hBitmap);
        // Fatal checks, because the pixel indices below rely on this size.
        ASSERT_EQ(size.cx, 96);
        ASSERT_EQ(size.cy, 72);
        EXPECT_EQ(alpha, WTSAT_ARGB);
        std::vector<BYTE> pixels = BitmapPixels(hBitmap);
        auto alphaAt = [&](LONG x, LONG y) { return pixels[(static_cast<size_t>(y) * size.cx + x) * 4 + 3]; };
        EXPECT_EQ(alphaAt(1, 1), 0) << "the background is clear";
        // 96 * 35 / 100 is 33 and 72 / 2 is 36, the same pixel that PixelAt reads on the next
        // line.
        EXPECT_EQ(alphaAt(size.cx * 35 / 100, size.cy / 2), 255) << "the disc is opaque";
        EXPECT_TRUE(Near(PixelAt(pixels, size, 0.35, 0.5), RGB(220, 60, 40)));
        // Left of the box, the disc's edge: partly clear, still red.
        int nEdges = 0;
        for (LONG y = 0; y < size.cy; ++y) {
            // Stopping at the middle column keeps the box's blue edge out of the comparison with
            // red.
            for (LONG x = 0; x < size.cx / 2; ++x) {
                BYTE a = alphaAt(x, y);
                if (a == 0 || a == 255) continue;
                ++nEdges;
                // The colours must not be premultiplied: at alpha 128 a premultiplied red of 220
                // would be about 110 and fail. Adding 0.5 aims at the pixel's middle, so the
                // truncation in PixelAt lands on x and y again.
                EXPECT_TRUE(Near(PixelAt(pixels, size, (x + 0.5) / size.cx, (y + 0.5) / size.cy), RGB(220, 60, 40)))
                    << "edge pixel " << x << "," << y << " of alpha " << static_cast<int>(a);
            }
        }
        // Without this a picture with no partly clear pixels would pass, as the loop would have
        // compared nothing.
        EXPECT_GT(nEdges, 0) << "the disc's edge is blended";
        DeleteObject(hBitmap);
    }
}
