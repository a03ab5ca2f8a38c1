// The diagnostic log in-process: its bound and its lines.
#include "DiagnosticLog.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace testsupport;

TEST(DiagnosticLog, PastItsBoundTheOldestHalfGoesAndWholeLinesStay)
{
    TempFolder folder(L"log");
    const std::wstring path = folder / L"config\\updater.log";
    StartDiagnosticLog(path.c_str());
    const CString strPadding(L'x', 90);
    const int kLines = 4000;   // about 480 KiB of lines
    for (int i = 0; i < kLines; ++i) {
        CString strLine;
        strLine.Format(L"line %05d %s", i, strPadding.GetString());
        LogLine(strLine);
    }
    LogFailure(L"GET http://127.0.0.1/x", L"HttpSendRequestW", 12029);
    StartDiagnosticLog(CString());
    LogLine(L"after the log was closed");

    const std::string log = ReadFile(path);
    EXPECT_LE(log.size(), kMaxDiagnosticLogBytes);
    EXPECT_GT(log.size(), kMaxDiagnosticLogBytes / 2 - 200);
    EXPECT_EQ(std::string::npos, log.find("line 00000 ")) << "the oldest lines are gone";
    EXPECT_NE(std::string::npos, log.find("line 03999 "));
    EXPECT_EQ('2', log[0]) << "the log begins with a whole line, at its time stamp";
    EXPECT_EQ("\r\n", log.substr(log.size() - 2));
    EXPECT_NE(std::string::npos, log.find("GET http://127.0.0.1/x: HttpSendRequestW failed with error 12029\r\n"));
    EXPECT_EQ(std::string::npos, log.find("after the log was closed"));
}
