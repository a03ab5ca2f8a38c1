/*
 * Holds the base the other test helpers stand on: polling, build paths, files and folders, INI
 * settings, child processes, their windows, and links on the host under Wine. Waiting is done by
 * polling through WaitUntil, with the condition passed in as a function. Process owns a child from
 * its start to its destructor, which ends a child that still runs; RunProgram and
 * RunAnsweringMessages rely on that for their timeouts. TempFolder likewise owns its folder and
 * removes it through RemoveTree. PeakFolderBytes differs from the rest in that it works on a
 * thread of its own until Stop is called.
 */
#include "TestSupport.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <functional>

namespace testsupport {

double SecondsNow()
{
    LARGE_INTEGER nNow, nFrequency;
    QueryPerformanceCounter(&nNow);
    QueryPerformanceFrequency(&nFrequency);
    // The counter's starting point is unspecified, so a single result means little; the difference
    // of two is a duration.
    return static_cast<double>(nNow.QuadPart) / static_cast<double>(nFrequency.QuadPart);
}

bool WaitUntil(const std::function<bool()>& done, DWORD dwMilliseconds, DWORD dwPollMs)
{
    // The unsigned subtraction survives the wrap of GetTickCount: from 0xFFFFFFF0 to 0x10 it still
    // gives 32.
    for (DWORD dwStart = GetTickCount(); GetTickCount() - dwStart < dwMilliseconds; Sleep(dwPollMs)) {
        if (done()) return true;
    }
    // One more look after the deadline, since the condition may have come true during the last
    // Sleep. It also means that a limit of 0 still checks once.
    return done();
}

unsigned TestSeed()
{
    wchar_t szSeed[16] = {};
    const bool bGiven = GetEnvironmentVariableW(L"QUILLORA_TEST_SEED", szSeed, 16) > 0;
    const unsigned nSeed = bGiven ? static_cast<unsigned>(std::wcstoul(szSeed, nullptr, 10)) : std::random_device{}();
    std::printf("random seed %u%s (QUILLORA_TEST_SEED=%u repeats this run)\n", nSeed, bGiven ? " as given" : "", nSeed);
    // Flushed at once so that the seed is in the output even if the test crashes later.
    std::fflush(stdout);
    return nSeed;
}

std::wstring BuildPath(const wchar_t* pszVariable)
{
    wchar_t szValue[2048] = {};
    DWORD n = GetEnvironmentVariableW(pszVariable, szValue, 2048);
    // 0 means unset or empty, and 2048 or more means that the value did not fit; both give an
    // empty path.
    if (n == 0 || n >= 2048) return std::wstring();
    std::wstring value(szValue);
    // CTest hands over Unix paths; Wine maps the Unix root to drive Z:.
    if (!value.empty() && value[0] == L'/') value = L"Z:" + value;
    // Runs after the test for a leading slash, which it would otherwise hide. /home/b/ becomes
    // Z:/home/b/, then Z:\home\b\, and the loop below cuts it to Z:\home\b.
    std::replace(value.begin(), value.end(), L'/', L'\\');
    while (!value.empty() && value.back() == L'\\') value.pop_back();
    return value;
}

std::wstring BinFolder()
{
    std::wstring bin = BuildPath(L"QUILLORA_BIN");
    // Without the variable, the folder of the running test program is taken.
    if (!bin.empty()) return bin;
    wchar_t szPath[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring self(szPath);
    return self.substr(0, self.rfind(L'\\'));
}

TempFolder::TempFolder(const std::wstring& prefix)
{
    wchar_t szTemp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, szTemp);
    std::wstring base(szTemp);
    // GetTempPathW ends its result with a backslash, and szName starts with one.
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    static LONG s_nCounter = 0;
    for (;;) {
        wchar_t szName[64];
        wsprintfW(szName, L"\\%s-%lu-%ld-%lu", prefix.c_str(), GetCurrentProcessId(),
                  InterlockedIncrement(&s_nCounter), GetTickCount());
        m_path = base + szName;
        // Succeeds for a folder that is new, so two objects never share one; on a name already
        // there the loop goes on with the next counter value.
        if (CreateDirectoryW(m_path.c_str(), nullptr)) break;
    }
}

TempFolder::~TempFolder()
{
    RemoveTree(m_path);
}

// Deletes depth first, because RemoveDirectoryW takes empty folders alone. Failures are not
// reported, and a path that does not exist simply finds nothing to do.
void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name(fd.cFileName);
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            // DeleteFileW refuses read-only files, so the attributes are reset first.
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A folder that is a reparse point, such as a junction, is removed as a link and not
            // entered; otherwise the files of its target would be deleted.
            if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) RemoveTree(child);
            else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveDirectoryW(child.c_str());
            else DeleteFileW(child.c_str());
        } while (FindNextFileW(h, &fd));
        // The search handle keeps the folder open, so it must be closed before the folder itself
        // can be removed.
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

void MakeFolders(const std::wstring& path)
{
    // Starting at index 3 steps over the root: for C:\a\b the loop creates C:\a and the call after
    // it C:\a\b. Folders that exist make CreateDirectoryW fail, which does no harm.
    for (size_t pos = path.find(L'\\', 3); pos != std::wstring::npos; pos = path.find(L'\\', pos + 1)) {
        CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
    }
    CreateDirectoryW(path.c_str(), nullptr);
}

void WriteFile(const std::wstring& path, const std::string& bytes)
{
    size_t slash = path.rfind(L'\\');
    if (slash != std::wstring::npos) MakeFolders(path.substr(0, slash));
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    // The leading colons choose the Win32 function over the helper of the same name. Empty input
    // skips the call and leaves an empty file.
    if (!bytes.empty()) ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

std::string ReadFile(const std::wstring& path)
{
    // Sharing for writing lets a log be read while its writer still has it open.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that cannot be opened reads like an empty one; callers that must tell them apart ask
    // Exists first.
    if (h == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) bytes.append(buf, got);
    CloseHandle(h);
    return bytes;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const std::wstring& path)
{
    DWORD a = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled
    // out before the bit is tested.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void CopyBuilt(const wchar_t* pszName, const std::wstring& folder)
{
    MakeFolders(folder);
    // FALSE lets the copy replace a file that is already there.
    CopyFileW((BinFolder() + L"\\" + pszName).c_str(), (folder + L"\\" + pszName).c_str(), FALSE);
}

std::vector<std::wstring> ListFiles(const std::wstring& folder)
{
    std::vector<std::wstring> files;
    // A std::function, because the lambda has to call itself by name for subfolders.
    std::function<void(const std::wstring&)> walk = [&](const std::wstring& relative) {
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW((folder + relative + L"\\*").c_str(), &fd);
        if (h == INVALID_HANDLE_VALUE) return;
        do {
            std::wstring name(fd.cFileName);
            if (name == L"." || name == L"..") continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) walk(relative + L"\\" + name);
            else files.push_back(relative + L"\\" + name);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    };
    walk(L"");
    std::sort(files.begin(), files.end());
    return files;
}

std::wstring ReadIni(const std::wstring& installFolder, const wchar_t* pszKey, const wchar_t* pszDefault)
{
    wchar_t szValue[1024] = {};
    GetPrivateProfileStringW(L"Settings", pszKey, pszDefault, szValue, 1024,
                             (installFolder + L"\\config\\update.ini").c_str());
    return szValue;
}

void WriteIni(const std::wstring& installFolder, const wchar_t* pszKey, const wchar_t* pszValue)
{
    // WritePrivateProfileStringW creates a missing file but not a missing folder.
    MakeFolders(installFolder + L"\\config");
    WritePrivateProfileStringW(L"Settings", pszKey, pszValue, (installFolder + L"\\config\\update.ini").c_str());
}

namespace {
// This process's environment block with the given variables put in.
std::vector<wchar_t> EnvironmentWith(const std::vector<std::wstring>& variables)
{
    std::vector<std::wstring> entries;
    if (wchar_t* pBlock = GetEnvironmentStringsW()) {
        // The block is a row of terminated strings that ends with an empty one, so each step goes
        // one past the terminator.
        for (const wchar_t* p = pBlock; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(pBlock);
    }
    for (const std::wstring& variable : variables) {
        // The name keeps its equals sign, so that PATH= does not also match PATHEXT=. The
        // comparison ignores case, as Windows does for variable names.
        const std::wstring name = variable.substr(0, variable.find(L'=') + 1);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& e) { return _wcsnicmp(e.c_str(), name.c_str(), name.size()) == 0; }),
                      entries.end());
        entries.push_back(variable);
    }
    std::vector<wchar_t> block;
    for (const std::wstring& e : entries) {
        block.insert(block.end(), e.begin(), e.end());
        block.push_back(0);
    }
    // The extra null closes the block; CreateProcessW reads on until it finds it.
    block.push_back(0);
    return block;
}
}

Process::Process(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder)
    : Process(program, arguments, folder, {})
{
}

Process::Process(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                 const std::vector<std::wstring>& environment)
{
    std::vector<wchar_t> block;
    // An empty list leaves the block empty, and the child then inherits this process's environment
    // as it is.
    if (!environment.empty()) block = EnvironmentWith(environment);
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    std::vector<wchar_t> buf(commandLine.begin(), commandLine.end());
    buf.push_back(0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    if (!CreateProcessW(program.c_str(), buf.data(), nullptr, nullptr, FALSE,
                        block.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : block.data(),
                        folder.empty() ? nullptr : folder.c_str(), &si, &m_pi)) {
        // Null handles mark a failed start: Wait then gives -1, Running gives false and the
        // destructor has nothing to close.
        m_pi = {};
    }
}

Process::~Process()
{
    if (!m_pi.hProcess) return;
    if (Running()) {
        TerminateProcess(m_pi.hProcess, 1);
        // TerminateProcess returns before the process is gone. The wait gives it time to let go of
        // its files, which a folder removed next may hold.
        WaitForSingleObject(m_pi.hProcess, 5000);
    }
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
}

// Gives -1 when the program never started, STILL_ACTIVE when the time ran out, and the exit code
// otherwise. It does not end the program, so it can be called again.
DWORD Process::Wait(DWORD dwMilliseconds)
{
    if (!m_pi.hProcess) return static_cast<DWORD>(-1);
    if (WaitForSingleObject(m_pi.hProcess, dwMilliseconds) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = 0;
    GetExitCodeProcess(m_pi.hProcess, &code);
    return code;
}

bool Process::Running() const
{
    return m_pi.hProcess && WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT;
}

DWORD RunProgram(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
          DWORD dwMilliseconds)
{
    Process p(program, arguments, folder);
    // On a timeout the result is STILL_ACTIVE, and the destructor of p then ends the program.
    return p.Wait(dwMilliseconds);
}

namespace {
struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectProcessWindow(HWND h, LPARAM l)
{
    auto* s = reinterpret_cast<WindowSearch*>(l);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid == s->pid && IsWindowVisible(h)) s->found.push_back(h);
    // TRUE keeps the enumeration going; FALSE would stop it at this window.
    return TRUE;
}

BOOL CALLBACK CollectChildText(HWND h, LPARAM l)
{
    reinterpret_cast<std::vector<std::wstring>*>(l)->push_back(WindowText(h));
    return TRUE;
}
}

std::vector<HWND> WindowsOf(DWORD dwProcessId)
{
    WindowSearch search{ dwProcessId, {} };
    EnumWindows(CollectProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForWindow(DWORD dwProcessId, const std::wstring& caption, DWORD dwMilliseconds)
{
    HWND hFound = nullptr;
    WaitUntil([&] {
        for (HWND h : WindowsOf(dwProcessId)) {
            // An empty caption accepts the first visible window of the process.
            if (caption.empty() || WindowText(h) == caption) hFound = h;
            if (hFound) return true;
        }
        return false;
    }, dwMilliseconds);
    return hFound;
}

std::wstring WindowText(HWND hWnd)
{
    // Another thread may change the text between the two messages: read
    // again into a larger buffer until the whole text fits.
    size_t nBuffer = static_cast<size_t>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0)) + 1;
    for (;;) {
        std::wstring text(nBuffer, L'\0');
        LRESULT nCopied = SendMessageW(hWnd, WM_GETTEXT, nBuffer, reinterpret_cast<LPARAM>(&text[0]));
        // A text that exactly fills the buffer looks the same as one cut short, so one spare
        // character is demanded. Five characters start with a buffer of 6, where 5 + 1 < 6 fails;
        // it doubles to 12 and the text is accepted. Past 65536 the text is taken as it came,
        // which bounds the loop.
        if (static_cast<size_t>(nCopied) + 1 < nBuffer || nBuffer > 65536) {
            text.resize(wcslen(text.c_str()));
            return text;
        }
        nBuffer *= 2;
    }
}

std::vector<std::wstring> ChildTexts(HWND hWnd)
{
    std::vector<std::wstring> texts;
    EnumChildWindows(hWnd, CollectChildText, reinterpret_cast<LPARAM>(&texts));
    return texts;
}

std::wstring MessageBoxText(HWND hBox)
{
    // 0xFFFF is the identifier of the static control that holds a message box's text.
    HWND hText = GetDlgItem(hBox, 0xFFFF);
    return hText ? WindowText(hText) : std::wstring();
}

DWORD RunAnsweringMessages(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                           const std::wstring& caption, std::wstring& messages, DWORD dwMilliseconds)
{
    messages.clear();
    Process p(program, arguments, folder);
    // Counts the 50 ms slices handed to Wait, so a limit of 1000 gives at most 20 rounds; the time
    // spent on reading windows comes on top.
    for (DWORD dwWaited = 0; dwWaited < dwMilliseconds; dwWaited += 50) {
        const DWORD dwCode = p.Wait(50);
        // A program that failed to start leaves here too, since Wait then gives -1.
        if (dwCode != STILL_ACTIVE) return dwCode;
        for (HWND hWnd : WindowsOf(p.Id())) {
            if (WindowText(hWnd) != caption) continue;
            messages += MessageBoxText(hWnd);
            PressButton(hWnd, IDOK);
        }
    }
    return p.Wait(0);
}

void PressButton(HWND hDialog, int nId)
{
    HWND hButton = GetDlgItem(hDialog, nId);
    // Posted, not sent: a click handler that opens a modal dialog would otherwise hold the caller
    // until that dialog closes.
    if (hButton) PostMessageW(hButton, BM_CLICK, 0, 0);
    else PostMessageW(hDialog, WM_COMMAND, MAKEWPARAM(nId, BN_CLICKED), 0);
}

bool RunHostTool(const wchar_t* pszTool, const std::wstring& arguments, const std::wstring& folder,
                 const std::function<bool()>& done)
{
    // The tool's exit code is not used; the caller's condition decides whether it worked.
    RunProgram(std::wstring(L"Z:\\bin\\") + pszTool, arguments, folder, 5000);
    return WaitUntil(done, 5000, 100);
}

// The Unix path of a Windows path, as Wine maps it.
std::string UnixPath(const std::wstring& path)
{
    typedef char*(CDECL * UnixFileName)(const wchar_t*);
    auto pfn = reinterpret_cast<UnixFileName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Wine exports this function and Windows does not, so on Windows the result is an empty string
    // and MakeHostLink gives false.
    if (!pfn) return std::string();
    char* psz = pfn(path.c_str());
    if (!psz) return std::string();
    std::string unix(psz);
    // Wine allocates the name on the process heap and leaves it to the caller to free.
    HeapFree(GetProcessHeap(), 0, psz);
    return unix;
}

bool MakeHostLink(const std::wstring& target, const std::wstring& link)
{
    const std::string unixTarget = UnixPath(target), unixLink = UnixPath(link);
    if (unixTarget.empty() || unixLink.empty()) return false;
    const std::wstring arguments = L"-s \"" + std::wstring(unixTarget.begin(), unixTarget.end()) + L"\" \"" +
                                   std::wstring(unixLink.begin(), unixLink.end()) + L"\"";
    // Wine shows a host link to a file as a plain file: the name reaching
    // the target tells that it is there.
    return RunHostTool(L"ln", arguments, L"C:\\", [&] { return GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
}

bool PeakFolderBytes::IsWatched(const std::wstring& name) const
{
    if (m_prefixes.empty()) return true;
    for (const std::wstring& prefix : m_prefixes) {
        // rfind with position 0 compares at the start alone, so this asks whether name begins with
        // prefix, with case taken into account.
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

PeakFolderBytes::PeakFolderBytes(const std::wstring& folder, const std::vector<std::wstring>& prefixes)
    : m_folder(folder), m_prefixes(prefixes)
{
    // Scans about once a millisecond and keeps the largest total of one scan. The thread uses this
    // object's members, so the object must outlive it.
    m_watcher = std::thread([this] {
        while (!m_bStop) {
            unsigned long long nNow = 0;
            WIN32_FIND_DATAW fd;
            HANDLE h = FindFirstFileW((m_folder + L"\\*").c_str(), &fd);
            if (h != INVALID_HANDLE_VALUE) {
                do {
                    // The size comes in two halves: high 1 and low 5 make 4294967296 + 5 bytes.
                    // Subfolders are not entered.
                    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsWatched(fd.cFileName))
                        nNow += (static_cast<unsigned long long>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
                } while (FindNextFileW(h, &fd));
                FindClose(h);
            }
            if (nNow > m_nPeak) m_nPeak = nNow;
            Sleep(1);
        }
    });
}

unsigned long long PeakFolderBytes::Stop()
{
    m_bStop = true;
    // Joining first means that the last scan is finished before the peak is read. The joinable
    // test allows a second call, which gives the same value.
    if (m_watcher.joinable()) m_watcher.join();
    return m_nPeak;
}

} // namespace testsupport

