// Helpers shared by the test programs: throw-away folders, files, child
// processes and the windows they show.
#pragma once
#include <windows.h>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Asks done() every dwPollMs until it holds or dwMilliseconds have passed;
// gives its last answer. Every wait of the tests for a condition is this one.
bool WaitUntil(const std::function<bool()>& done, DWORD dwMilliseconds, DWORD dwPollMs = 50);
// Seconds on the performance counter, for the benchmarks' probes.
double SecondsNow();

// The seed of a randomised test: QUILLORA_TEST_SEED when set (to repeat a
// run), else a fresh one. Printed either way, so that any run can be repeated.
unsigned TestSeed();

// A folder of the build given to the test by CTest (QUILLORA_BIN,
// QUILLORA_TOP, QUILLORA_BUILD), as a Windows path.
std::wstring BuildPath(const wchar_t* pszVariable);
// The folder of the built programs.
std::wstring BinFolder();

// A fresh empty folder, deleted with everything in it when the object goes.
class TempFolder {
public:
    explicit TempFolder(const std::wstring& prefix = L"qt");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& Path() const { return m_path; }
    std::wstring operator/(const std::wstring& relative) const { return m_path + L"\\" + relative; }

private:
    std::wstring m_path;
};

void RemoveTree(const std::wstring& path);
void WriteFile(const std::wstring& path, const std::string& bytes);
std::string ReadFile(const std::wstring& path);
bool Exists(const std::wstring& path);
bool IsFolder(const std::wstring& path);
void MakeFolders(const std::wstring& path);
// Copies a built program (or DLL) of the bin folder into a folder.
void CopyBuilt(const wchar_t* pszName, const std::wstring& folder);
// Relative paths (backslashes) of every file below a folder, sorted.
std::vector<std::wstring> ListFiles(const std::wstring& folder);

// Section "Settings" of config\update.ini in an install folder.
std::wstring ReadIni(const std::wstring& installFolder, const wchar_t* pszKey, const wchar_t* pszDefault = L"<absent>");
void WriteIni(const std::wstring& installFolder, const wchar_t* pszKey, const wchar_t* pszValue);

// A child process, ended (if still running) when the object goes.
class Process {
public:
    Process(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder);
    // With further environment variables ("LC_ALL=de_DE.UTF-8"), which
    // replace those of the same name.
    Process(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
            const std::vector<std::wstring>& environment);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    bool Started() const { return m_pi.hProcess != nullptr; }
    DWORD Id() const { return m_pi.dwProcessId; }
    HANDLE Handle() const { return m_pi.hProcess; }
    // The exit code, or STILL_ACTIVE when it did not end within the time.
    DWORD Wait(DWORD dwMilliseconds);
    bool Running() const;

private:
    PROCESS_INFORMATION m_pi = {};
};

// Runs a program to its end (at most dwMilliseconds) and gives its exit code
// (STILL_ACTIVE when it had to be ended).
DWORD RunProgram(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
          DWORD dwMilliseconds = 30000);

// Runs a tool of the host system under Wine (Z:\bin\<tool>) in a folder,
// then waits until done() holds, for at most 5 s; returns done().
bool RunHostTool(const wchar_t* pszTool, const std::wstring& arguments, const std::wstring& folder,
                 const std::function<bool()>& done);

// The Unix path of a Windows path, as Wine maps it; empty outside Wine.
std::string UnixPath(const std::wstring& path);
// A symbolic link made by the host's own tool, to a target that is there;
// false when none could be made.
bool MakeHostLink(const std::wstring& target, const std::wstring& link);

// Top-level visible windows of a process.
std::vector<HWND> WindowsOf(DWORD dwProcessId);
// Waits for a visible top-level window of the process with this caption
// (any caption when empty); null on time-out.
HWND WaitForWindow(DWORD dwProcessId, const std::wstring& caption, DWORD dwMilliseconds = 10000);
std::wstring WindowText(HWND hWnd);
// The texts of every child window, in z-order.
std::vector<std::wstring> ChildTexts(HWND hWnd);
// The text of a message box (its static with id 0xFFFF).
std::wstring MessageBoxText(HWND hBox);
// Runs a program to its end (at most dwMilliseconds), answering every
// message box with this caption with OK; their texts go to messages. Gives
// the exit code (STILL_ACTIVE when it had to be ended).
DWORD RunAnsweringMessages(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                           const std::wstring& caption, std::wstring& messages, DWORD dwMilliseconds = 30000);
// Presses a button of a dialog by its id, as a click would.
void PressButton(HWND hDialog, int nId);

// Watches, on a thread of its own until Stop, the bytes of the files
// directly in a folder whose names begin with one of the prefixes (any file
// without prefixes), every millisecond or so, and keeps the most seen at
// once. A look can miss a peak between two looks, never see one that was
// not there: a bound it finds exceeded was exceeded.
class PeakFolderBytes {
public:
    explicit PeakFolderBytes(const std::wstring& folder, const std::vector<std::wstring>& prefixes = {});
    ~PeakFolderBytes() { Stop(); }
    PeakFolderBytes(const PeakFolderBytes&) = delete;
    PeakFolderBytes& operator=(const PeakFolderBytes&) = delete;
    // Ends the watch; gives the peak.
    unsigned long long Stop();

private:
    bool IsWatched(const std::wstring& name) const;

    std::wstring m_folder;
    std::vector<std::wstring> m_prefixes;
    std::atomic<bool> m_bStop{ false };
    std::atomic<unsigned long long> m_nPeak{ 0 };
    std::thread m_watcher;
};

} // namespace testsupport
