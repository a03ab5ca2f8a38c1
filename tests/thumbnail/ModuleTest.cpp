// The module's exports inside the test process: class factory, lock count,
// aggregation and the export table.
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "PeekframeFixture.h"

using namespace thumbtest;

namespace {

// An outer object that aggregates the extractor and counts the calls that
// reach its own IUnknown.
class COuter : public IUnknown {
public:
    // IUnknown is answered here and everything else goes to the inner object. COM identity demands
    // this: each interface of an aggregate must lead to the same IUnknown, and that has to be the
    // outer one. While m_pInner is still null, other queries fail with E_NOINTERFACE.
    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        ++m_nQueries;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pInner ? m_pInner->QueryInterface(iid, ppv) : E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++m_nRef); }
    // Reaching zero deletes nothing, because the object lives on the test's stack. The count is
    // there to be compared.
    STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(--m_nRef); }

    // The inner object's own, non-delegating IUnknown. The test holds one reference through it and
    // must release it before the outer object goes.
    IUnknown* m_pInner = nullptr;
    // Starts at 1 for the test itself, so that a count of 1 means that no interface reference is
    // outstanding.
    int m_nRef = 1;
    int m_nQueries = 0;
};

class ModuleTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests use m_factory.p without
    // checking it for null.
    void SetUp() override
    {
        ASSERT_NE(m_lib.hModule, nullptr) << "Peekframe.dll did not load";
        ASSERT_EQ(m_lib.pfnGetClassObject(kClsidViewExtractor, IID_IClassFactory, m_factory.Out()), S_OK);
    }

    // One library object is shared by all tests of the process, so an object or lock left behind
    // by one test still counts in the next one's pfnCanUnloadNow.
    PeekframeLibrary& m_lib = PeekframeLibrary::Get();
    ComPtr<IClassFactory> m_factory;
};

} // namespace

TEST_F(ModuleTest, CanUnloadOnlyWithoutObjectsServerLocksOrFactoryReferences)
{
    EXPECT_EQ(m_lib.pfnCanUnloadNow(), S_FALSE) << "the test holds the factory";
    // The pointer is cleared together with the release, since m_factory no longer owns a
    // reference.
    m_factory.p->Release();
    m_factory.p = nullptr;
    EXPECT_EQ(m_lib.pfnCanUnloadNow(), S_OK);

    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(m_lib.pfnGetClassObject(kClsidViewExtractor, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)),
              S_OK);
    IPersistFile* pFile = nullptr;
    // From here the module is held for three reasons: factory, object and server lock. They are
    // removed one at a time, with a check in between, so that each is seen to hold the module
    // without the ones already gone.
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IPersistFile, reinterpret_cast<void**>(&pFile)), S_OK);
    ASSERT_EQ(pFactory->LockServer(TRUE), S_OK);
    pFactory->Release();
    EXPECT_EQ(m_lib.pfnCanUnloadNow(), S_FALSE) << "an object and a server lock";
    pFile->Release();
    EXPECT_EQ(m_lib.pfnCanUnloadNow(), S_FALSE) << "a server lock";

    // The server lock belongs to the module and not to the factory pointer it was taken through,
    // so a newly fetched factory can undo it.
    ASSERT_EQ(m_lib.pfnGetClassObject(kClsidViewExtractor, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)),
              S_OK);
    ASSERT_EQ(pFactory->LockServer(FALSE), S_OK);
    pFactory->Release();
    EXPECT_EQ(m_lib.pfnCanUnloadNow(), S_OK);

    // An object alone holds the module too, however many references it has.
    pFile = m_lib.CreateExtractor();
    ASSERT_NE(pFile, nullptr);
    IExtractImage* pImage = nullptr;
    ASSERT_EQ(pFile->QueryInterface(IID_IExtractImage, reinterpret_cast<void**>(&pImage)), S_OK);
    // The object lives on through pImage: two references, but one object in the module's count.
    pFile->Release();
    EXPECT_EQ(m_lib.pfnCanUnloadNow(), S_FALSE);
    pImage->Release();
    EXPECT_EQ(m_lib.pfnCanUnloadNow(), S_OK);
}

// GDI+ stops when the module may be unloaded and starts again with the next
// object, so that the renderer still works afterwards.
TEST_F(ModuleTest, RendersAgainAfterTheModuleWasFoundUnloadable)
{
    // The second round is the real test: its pfnCanUnloadNow comes after the renderer has already
    // been used once. The file and image of the first round are gone by then, as they are local to
    // the loop body.
    for (int nRound = 0; nRound < 2; ++nRound) {
        m_factory.p->Release();
        m_factory.p = nullptr;
        ASSERT_EQ(m_lib.pfnCanUnloadNow(), S_OK);
        ComPtr<IPersistFile> file(m_lib.CreateExtractor());
        ASSERT_NE(file.p, nullptr);
        ASSERT_EQ(file->Load(SamplePath().c_str(), STGM_READ), S_OK);
        ComPtr<IExtractImage> image;
        ASSERT_EQ(file->QueryInterface(IID_IExtractImage, image.Out()), S_OK);
        HBITMAP hBitmap = nullptr;
        EXPECT_EQ(image->Extract(&hBitmap), S_OK) << nRound;
        // No GetLocation call came before, so 160 is the width the extractor takes when no size
        // was asked for.
        EXPECT_EQ(BitmapSize(hBitmap).cx, 160);
        DeleteObject(hBitmap);
        // Gives the next round a factory to release, as SetUp did for the first.
        ASSERT_EQ(m_lib.pfnGetClassObject(kClsidViewExtractor, IID_IClassFactory, m_factory.Out()), S_OK);
    }
}

// Objects of several threads come and go at once: the lock count stays exact.
TEST_F(ModuleTest, LockCountStaysExactWithObjectsOfSeveralThreads)
{
    // Four threads with 500 objects each make 2000 creations and releases. A single lost increment
    // or decrement would leave the count off zero at the end. The fixture's factory stays
    // referenced meanwhile, and the calls go straight to the export, so the threads need no
    // CoInitialize.
    std::vector<std::thread> threads;
    for (int nThread = 0; nThread < 4; ++nThread) {
        threads.emplace_back([this] {
            for (int i = 0; i < 500; ++i) {
                IPersistFile* pFile = m_lib.CreateExtractor();
                if (pFile) pFile->Release();
            }
        });
    }
    // All threads must have ended before the count is looked at, or a living object would rightly
    // hold the module.
    for (std::thread& t : threads) t.join();
    m_factory.p->Release();
    m_factory.p = nullptr;
    EXPECT_EQ(m_lib.pfnCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, GetClassObjectServesTheExtractorAndTheProvider)
{
    // Differs from the extractor's class id in the last byte alone, 0x14 against 0x13, so a
    // comparison that stops early would be caught.
    const CLSID clsidOther = {0x6B1E4A90, 0x3D57, 0x4C28, {0x9F, 0x61, 0x0A, 0x7C, 0x52, 0xD8, 0xE4, 0x14}};
    for (const CLSID* pclsid : {&clsidOther, &GUID_NULL, &kIidViewExtractor, &kLibidPeekframe}) {
        // Starts as a non-null value, so that the check below proves the failing call cleared it.
        void* pv = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_lib.pfnGetClassObject(*pclsid, IID_IClassFactory, &pv), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(pv, nullptr);
    }
    // Each factory is made once and kept.
    ComPtr<IUnknown> again;
    ASSERT_EQ(m_lib.pfnGetClassObject(kClsidViewExtractor, IID_IUnknown, again.Out()), S_OK);
    // Compares plain addresses, and so relies on the factory's IUnknown and IClassFactory being
    // the same pointer.
    EXPECT_EQ(static_cast<void*>(again.p), static_cast<void*>(m_factory.p));
    void* pv = nullptr;
    EXPECT_EQ(m_lib.pfnGetClassObject(kClsidViewExtractor, IID_IExtractImage, &pv), E_NOINTERFACE);

    ComPtr<IClassFactory> providers, providersAgain;
    ASSERT_EQ(m_lib.pfnGetClassObject(kClsidViewThumbnailProvider, IID_IClassFactory, providers.Out()), S_OK);
    ASSERT_EQ(m_lib.pfnGetClassObject(kClsidViewThumbnailProvider, IID_IClassFactory, providersAgain.Out()), S_OK);
    EXPECT_EQ(providers.p, providersAgain.p);
    EXPECT_NE(static_cast<void*>(providers.p), static_cast<void*>(m_factory.p));
    ComPtr<IThumbnailProvider> provider;
    EXPECT_EQ(providers->CreateInstance(nullptr, IID_IThumbnailProvider, provider.Out()), S_OK);
    ComPtr<IUnknown> none;
    EXPECT_EQ(providers->CreateInstance(nullptr, IID_IExtractImage, none.Out()), E_NOINTERFACE);
}

TEST_F(ModuleTest, AggregatedExtractorDelegatesToTheOuterObject)
{
    COuter outer;
    void* pv = nullptr;
    // An aggregating caller may ask for nothing but IUnknown at creation, since it needs the
    // non-delegating one to control the inner object's life.
    EXPECT_EQ(m_factory->CreateInstance(&outer, IID_IPersistFile, &pv), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(pv, nullptr);

    ASSERT_EQ(m_factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)), S_OK);
    EXPECT_EQ(outer.m_nRef, 1) << "creation leaves the outer count alone";

    IExtractImage2* pImage = nullptr;
    ASSERT_EQ(outer.m_pInner->QueryInterface(IID_IExtractImage2, reinterpret_cast<void**>(&pImage)), S_OK);
    EXPECT_EQ(outer.m_nRef, 2) << "the interface's reference is the outer object's";
    // The two pointers must differ because they behave differently: pImage counts on the outer
    // object, m_pInner on the inner one.
    EXPECT_NE(static_cast<void*>(pImage), static_cast<void*>(outer.m_pInner));

    // Queries through the inner interfaces reach the outer object.
    IUnknown* pUnknown = nullptr;
    // Takes the outer count from 2 to 3. Releasing pUnknown and then pImage brings it back to the
    // 1 checked below.
    ASSERT_EQ(pImage->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnknown)), S_OK);
    EXPECT_EQ(pUnknown, static_cast<IUnknown*>(&outer));
    EXPECT_GE(outer.m_nQueries, 1);
    pUnknown->Release();

    HBITMAP hBitmap = nullptr;
    EXPECT_EQ(pImage->Extract(&hBitmap), E_FAIL) << "nothing loaded yet";
    pImage->Release();
    EXPECT_EQ(outer.m_nRef, 1);

    EXPECT_EQ(m_lib.pfnCanUnloadNow(), S_FALSE) << "the aggregated object holds the module";
    // The result 0 shows that the test's reference was the last one, so pImage, which is part of
    // the inner object, had to be released earlier.
    EXPECT_EQ(outer.m_pInner->Release(), 0u);
    outer.m_pInner = nullptr;
}

TEST(PeekframeExports, FourExportsByNameWithOrdinalsOneToFour)
{
    HMODULE hModule = PeekframeLibrary::Get().hModule;
    ASSERT_NE(hModule, nullptr);
    const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
    for (int nOrdinal = 1; nOrdinal <= 4; ++nOrdinal) {
        FARPROC pByName = GetProcAddress(hModule, names[nOrdinal - 1]);
        // MAKEINTRESOURCEA puts the number where the name pointer would be, which GetProcAddress
        // takes as an ordinal.
        FARPROC pByOrdinal = GetProcAddress(hModule, MAKEINTRESOURCEA(nOrdinal));
        EXPECT_NE(pByName, nullptr) << names[nOrdinal - 1];
        EXPECT_EQ(pByName, pByOrdinal) << names[nOrdinal - 1];
    }
    // The first ordinal past the table finds nothing, so there is no nameless fifth export there.
    EXPECT_EQ(GetProcAddress(hModule, MAKEINTRESOURCEA(5)), nullptr);
}
