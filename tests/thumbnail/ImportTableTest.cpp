// The import and export tables of both builds of Peekframe, read from the
// files: the renderer's call is imported under the name the Microsoft
// compiler gives it, and the four exports keep their ordinals.
#include <gtest/gtest.h>
#include "PeImage.h"
#include "PeekframeFixture.h"
#include "TestSupport.h"

using namespace thumbtest;

namespace {

struct Build {
    const char* pszName;
    std::wstring (*pfnFolder)();
    WORD wMachine;
    const char* pszRendererName;
};

const Build kBuilds[] = {
    {"32-bit", testsupport::BinFolder, IMAGE_FILE_MACHINE_I386, "?GetPreviewBitmapFromFile@@YAPAUHBITMAP__@@PB_W@Z"},
    {"64-bit", BinFolder64, IMAGE_FILE_MACHINE_AMD64, "?GetPreviewBitmapFromFile@@YAPEAUHBITMAP__@@PEB_W@Z"},
};

} // namespace

TEST(PeekframeImageTables, RendererImportedUnderTheMicrosoftNameAndFourExportsAtOrdinalsOneToFour)
{
    for (const Build& build : kBuilds) {
        SCOPED_TRACE(build.pszName);
        PeImage peekframe = PeImage::Read(build.pfnFolder() + L"\\Peekframe.dll");
        ASSERT_TRUE(peekframe.bLoaded);
        EXPECT_EQ(peekframe.wMachine, build.wMachine);
        ASSERT_EQ(peekframe.imports.count("Shapeloom.dll"), 1u);
        EXPECT_EQ(peekframe.imports["Shapeloom.dll"], std::vector<std::string>{build.pszRendererName});
        EXPECT_EQ(peekframe.exports, (std::map<std::string, WORD>{{"DllCanUnloadNow", 1},
                                                                  {"DllGetClassObject", 2},
                                                                  {"DllRegisterServer", 3},
                                                                  {"DllUnregisterServer", 4}}));

        // The stand-in beside it offers exactly that name, and not its own
        // compiler's.
        PeImage shapeloom = PeImage::Read(build.pfnFolder() + L"\\Shapeloom.dll");
        ASSERT_TRUE(shapeloom.bLoaded);
        EXPECT_EQ(shapeloom.wMachine, build.wMachine);
        EXPECT_EQ(shapeloom.exports.count(build.pszRendererName), 1u);
        for (const auto& entry : shapeloom.exports) EXPECT_EQ(entry.first.find("_Z"), std::string::npos) << entry.first;
    }
}
