// The diagnostic log in-process: its bound, its lines, and how a download's
// lines reach the file.
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <thread>

using namespace testsupport;

// Drives the process-wide diagnostic log through its public functions and judges it by reading the
// file back. StartDiagnosticLog opens the log when given a path and closes it when given an empty
// string, so each test starts with its own file and closes it at the end. The first test writes
// far past the size bound; the second keeps a CLogBatch alive and watches when lines arrive on
// disk.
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
    // Logged after the flood, so it is among the newest lines and has to outlive the trimming.
    LogFailure(L"GET http://127.0.0.1/x", L"HttpSendRequestW", 12029);
    StartDiagnosticLog(CString());
    LogLine(L"after the log was closed");

    const std::string log = ReadFile(path);
    EXPECT_LE(log.size(), kMaxDiagnosticLogBytes);
    // Trimming drops about half, so more than that must remain; the 200 bytes of slack are more
    // than one whole line.
    EXPECT_GT(log.size(), kMaxDiagnosticLogBytes / 2 - 200);
    EXPECT_EQ(std::string::npos, log.find("line 00000 ")) << "the oldest lines are gone";
    EXPECT_NE(std::string::npos, log.find("line 03999 "));
    EXPECT_EQ('2', log[0]) << "the log begins with a whole line, at its time stamp";
    EXPECT_EQ("\r\n", log.substr(log.size() - 2));
    EXPECT_NE(std::string::npos, log.find("GET http://127.0.0.1/x: HttpSendRequestW failed with error 12029\r\n"));
    EXPECT_EQ(std::string::npos, log.find("after the log was closed"));
}

TEST(DiagnosticLog, DuringADownloadLinesReachTheFileWithoutAnyLaterLineAndNoLoggerWaitsOnIt)
{
    TempFolder folder(L"log");
    const std::wstring path = folder / L"config\\updater.log";
    StartDiagnosticLog(path.c_str());
    // Reads the whole file again on each call, so polling sees what has reached the disk and not
    // what the batch still holds.
    auto logged = [&](const char* pszText) { return ReadFile(path).find(pszText) != std::string::npos; };
    {
        CLogBatch batch;
        LogFileLine(L"GET http://127.0.0.1/a.dll: status 200");
        EXPECT_TRUE(WaitUntil([&] { return logged("a.dll: status 200"); }, 10000)) << "a line per file, by the timer";
        LogLine(L"download: a.dll would take a folder's place");
        EXPECT_TRUE(WaitUntil([&] { return logged("take a folder's place"); }, 10000)) << "what happened, at once";

        // Another run holds the log's file: a lane that logs goes on.
        CHandle hFileLock(CreateMutexW(nullptr, TRUE, L"Global\\QuilloraUpdaterLog"));
        ASSERT_TRUE(hFileLock);
        HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The mutex already belongs to this thread, and a mutex lets its owner in again, so the
        // logging has to come from a second thread to meet a lock that is really held.
        std::thread lane([&] {
            LogLine(L"download: while the file is held");
            LogFileLine(L"GET http://127.0.0.1/b.dll: status 200");
            SetEvent(hDone);
        });
        // An EXPECT, because leaving the test here would destroy a joinable std::thread, which
        // ends the process.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hDone, 1000)) << "the lane waited on the file";
        lane.join();
        CloseHandle(hDone);
        // Closing the handle would not give up ownership, so the release is explicit. It comes
        // before batch is destroyed at the end of the scope, so that the held lines can be
        // written.
        ReleaseMutex(hFileLock);
    }
    // Once the batch has gone, every line is in the file, in order.
    const std::string log = ReadFile(path);
    const size_t nHeld = log.find("while the file is held"), nFile = log.find("b.dll: status 200");
    EXPECT_NE(std::string::npos, nHeld);
    EXPECT_NE(std::string::npos, nFile);
    EXPECT_LT(nHeld, nFile);
    StartDiagnosticLog(CString());
}
