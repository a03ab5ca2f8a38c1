// Entry of every test program (the programs are built with -municode).
#include <gtest/gtest.h>
#include <vector>
#include <string>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
