// Cases for the test wrapper's own check (wrapper-selftest.sh): each ends its
// program in one of the ways the wrapper must tell apart. Not a test program
// of its own: its failing cases are meant to fail.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdlib>

namespace {
// What a crash on the way out looks like to the wrapper: the program ends
// with an access violation's code after its result was written.
void CrashOnTheWayOut()
{
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
}
}

TEST(WrapperProbe, Passes) {}

TEST(WrapperProbe, Fails)
{
    FAIL() << "as meant";
}

TEST(WrapperProbe, KillsItsOwnProgram)
{
    // As a kill from outside does under Wine: exit code 0, no result written.
    TerminateProcess(GetCurrentProcess(), 0);
}

TEST(WrapperProbe, CrashesOnItsWayOut)
{
    std::atexit(CrashOnTheWayOut);
}

// Crashes the first time only: the marker file (QUILLORA_PROBE_MARKER) is
// made then.
TEST(WrapperProbe, CrashesOnceOnItsWayOut)
{
    wchar_t szMarker[MAX_PATH] = {};
    ASSERT_NE(0u, GetEnvironmentVariableW(L"QUILLORA_PROBE_MARKER", szMarker, MAX_PATH));
    HANDLE hMarker = CreateFileW(szMarker, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (hMarker == INVALID_HANDLE_VALUE) return;
    CloseHandle(hMarker);
    std::atexit(CrashOnTheWayOut);
}
