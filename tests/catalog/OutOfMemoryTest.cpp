// Memory that runs out while a list is read: the list fails, nothing throws
// out of the reader and its outputs are untouched. This program's operator
// new fails on request from a chosen allocation on.
#include "CatalogTestUtil.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Allocations still granted; negative: no limit.
std::atomic<long> g_nAllocationsLeft{ -1 };
std::atomic<long> g_nAllocations{ 0 };

void* Allocate(size_t nBytes)
{
    ++g_nAllocations;
    long nLeft = g_nAllocationsLeft.load();
    while (nLeft >= 0) {
        if (nLeft == 0) throw std::bad_alloc();
        if (g_nAllocationsLeft.compare_exchange_weak(nLeft, nLeft - 1)) break;
    }
    void* p = std::malloc(nBytes ? nBytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
}
}

void* operator new(size_t nBytes) { return Allocate(nBytes); }
void* operator new[](size_t nBytes) { return Allocate(nBytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

TEST(OutOfMemory, AListThatRunsOutOfMemoryFailsAndChangesNothing)
{
    std::string xml = "<update version=\"2.0.0\"><features><f>One</f><f>Two</f></features>";
    for (int i = 0; i < 20; ++i) {
        xml += "<item><name>u" + std::to_string(i) + "</name><type>folder</type><sub-items>"
               "<item><path>\\d" + std::to_string(i) + "\\a.dll</path><size>5</size><actions><a command=\"x\"/></actions></item>"
               "</sub-items></item>";
    }
    xml += "</update>";
    testsupport::TempFolder folder(L"qcat");
    const std::wstring path = folder / L"updatelist.xml";
    testsupport::WriteFile(path, xml);
    const CString strPath(path.c_str());

    g_nAllocations = 0;
    {
        LoadedList whole = LoadListText(xml);
        ASSERT_TRUE(whole.bLoaded);
    }
    const long nNeeded = g_nAllocations;
    ASSERT_GT(nNeeded, 100);

    // Every allocation point once in the first hundred, then a spread.
    for (long nGranted = 0; nGranted < nNeeded; nGranted += nGranted < 100 ? 1 : 37) {
        CString strVersion = L"keep";
        std::vector<CString> features{ CString(L"old line") };
        UpdateItem root;
        root.AddSubItem(new UpdateItem);
        g_nAllocationsLeft = nGranted;
        bool bLoaded = true;
        bool bThrew = false;
        try {
            bLoaded = LoadUpdateList(strPath, strVersion, features, root);
        } catch (...) {
            bThrew = true;
        }
        g_nAllocationsLeft = -1;
        SCOPED_TRACE(testing::Message() << nGranted << " allocations granted");
        ASSERT_FALSE(bThrew);
        if (bLoaded) continue;   // the reader needed less than the whole list this time
        EXPECT_EQ(CString(L"keep"), strVersion);
        EXPECT_EQ(1u, features.size());
        EXPECT_EQ(1, root.GetSubItemCount());
    }
}
