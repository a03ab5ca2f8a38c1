// A stand-in for Quillora's main program, for tests and the demo. While it
// runs it holds the mutex that the updater waits for. Each start is recorded
// in quillora-starts.log beside it, and each exit once its mutex is gone,
// each with the time in microseconds ("started pid=N at=T"); a start also
// with what it found installed: the opening of quillora.dat and the last line
// of a pending installation's journal ("data=1.1.0_data journal=committed").
// It exits when a file quillora.quit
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

// What a file beside it begins with, up to 32 printable characters; "-"
// when it cannot be read.
std::string Opening(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "-";
    char buffer[32] = {};
    DWORD dwRead = 0;
    ReadFile(h, buffer, sizeof buffer, &dwRead, nullptr);
    CloseHandle(h);
    std::string text;
    for (DWORD i = 0; i < dwRead; ++i) text += buffer[i] > ' ' && buffer[i] < 127 ? buffer[i] : '_';
    return text.empty() ? "-" : text;
}

// The last line of the pending installation's journal: whether its files
// were committed when this Quillora started.
std::string JournalEnd(const std::wstring& folder)
{
    HANDLE h = CreateFileW((folder + L"\\update\\update\\journal").c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "none";
    std::string text;
    char buffer[4096];
    DWORD dwRead = 0;
    while (text.size() < 1024 * 1024 && ReadFile(h, buffer, sizeof buffer, &dwRead, nullptr) && dwRead > 0)
        text.append(buffer, dwRead);
    CloseHandle(h);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t nLine = text.find_last_of('\n');
    const std::string last = nLine == std::string::npos ? text : text.substr(nLine + 1);
    return last.empty() ? "-" : last.substr(0, last.find('\t'));
}

void Record(const std::wstring& folder, const char* pszWhat, const std::string& detail = std::string())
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
    int n = wsprintfA(line, "%s pid=%lu at=%I64u", pszWhat, GetCurrentProcessId(), nMicroseconds);
    const std::string text = std::string(line, static_cast<size_t>(n)) + detail + "\r\n";
    DWORD written = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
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
    Record(folder, "started", " data=" + Opening(folder + L"\\quillora.dat") + " journal=" + JournalEnd(folder));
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
