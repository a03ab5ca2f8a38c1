// A client that finds the extractor as the shell does: from the extension's
// "shellex" entry to the class, through the COM runtime. The thumbnail it
// gets is written as a PNG into the build folder.
#include <gtest/gtest.h>
#include <objidl.h>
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
    std::wstring png = folder + L"\\thumbnail.png";
    DeleteFileW(png.c_str());
    ASSERT_TRUE(testsupport::SaveBitmapAsPng(hBitmap, png));
    DeleteObject(hBitmap);
    EXPECT_EQ(testsupport::ReadFile(png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}
