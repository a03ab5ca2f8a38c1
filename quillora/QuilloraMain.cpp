// A stand-in for Quillora's main program, for tests and the demo. While it
// runs it holds the mutex that the updater waits for. Each start is recorded
// in quillora-starts.log beside it, and each exit once its mutex is gone,
// each with the time in microseconds ("started pid=N at=T"). It exits when a file quillora.quit
// appears beside it, after "/exit-after <ms>", or after ten minutes at most.
// "/hold <path>" keeps that file open without sharing while it runs.
// "/mutex-security <SDDL>" gives the mutex that security descriptor, as a
// Quillora run as administrator would have (Everyone may only wait on it).
#include <windows.h>
#include <sddl.h>
#include <cwchar>
#include <string>

namespace {
std::wstring OwnFolder()
{
    wchar_t szPath[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring path(szPath);
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void Record(const std::wstring& folder, const char* pszWhat)
{
    HANDLE h = CreateFileW((folder + L"\\quillora-starts.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // The machine's clock in microseconds, comparable between processes:
    // how long Quillora was away shows from the exit of one to the start of
    // the next.
    LARGE_INTEGER nNow = {}, nFrequency = {};
    QueryPerformanceCounter(&nNow);
    QueryPerformanceFrequency(&nFrequency);
    const unsigned long long nMicroseconds = static_cast<unsigned long long>(
        static_cast<double>(nNow.QuadPart) * 1e6 / static_cast<double>(nFrequency.QuadPart));
    char line[96];
    int n = wsprintfA(line, "%s pid=%lu at=%I64u\r\n", pszWhat, GetCurrentProcessId(), nMicroseconds);
    DWORD written = 0;
    WriteFile(h, line, static_cast<DWORD>(n), &written, nullptr);
    CloseHandle(h);
}
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)
{
    const DWORD kLongestRunMs = 10 * 60 * 1000;
    DWORD dwExitAfter = kLongestRunMs;
    HANDLE hHeld = INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES sa = { sizeof(sa), nullptr, FALSE };
    for (int i = 1; i + 1 < __argc; i += 2) {
        if (wcscmp(__wargv[i], L"/exit-after") == 0) {
            dwExitAfter = static_cast<DWORD>(_wtoi(__wargv[i + 1]));
        } else if (wcscmp(__wargv[i], L"/hold") == 0) {
            hHeld = CreateFileW(__wargv[i + 1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        } else if (wcscmp(__wargv[i], L"/mutex-security") == 0) {
            if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(__wargv[i + 1], SDDL_REVISION_1,
                                                                      &sa.lpSecurityDescriptor, nullptr))
                return 2;
        }
    }

    HANDLE hMutex = CreateMutexW(sa.lpSecurityDescriptor ? &sa : nullptr, TRUE, L"_QUILLORA_MUTEX_@@@_");
    std::wstring folder = OwnFolder();
    Record(folder, "started");
    std::wstring quitFile = folder + L"\\quillora.quit";

    DWORD dwStart = GetTickCount();
    while (GetTickCount() - dwStart < dwExitAfter) {
        if (GetFileAttributesW(quitFile.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(20);
    }

    if (hHeld != INVALID_HANDLE_VALUE) CloseHandle(hHeld);
    if (hMutex) {
        ReleaseMutex(hMutex);
        CloseHandle(hMutex);
    }
    if (sa.lpSecurityDescriptor) LocalFree(sa.lpSecurityDescriptor);
    Record(folder, "exited");
    return 0;
}
