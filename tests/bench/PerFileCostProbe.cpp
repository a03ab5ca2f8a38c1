// per_file_cost_probe: where the time of one small file of a download goes.
//   per_file_cost_probe BASE-URL LIST WORK-FOLDER [CONNECTIONS]
// LIST holds "SHA1 RELATIVE-PATH" lines (as sha1sum writes them, with /) of
// files the server at BASE-URL serves. Times, per file in microseconds:
// - "run": the whole download run (CStagingDownload) of every file into
//   WORK-FOLDER\install\update, CONNECTIONS at once (default 1), logging
//   to WORK-FOLDER\install\config\updater.log as the wizard does;
// - "downloader": CHttpDownloader alone, each file into one file;
// - "wininet": WinINet alone, one session and connection, each file's body
//   read with 1 MiB reads and thrown away; "wininet-at-once" the same on
//   CONNECTIONS threads at once;
// - each of the download's own steps on its own, as many times as there
//   are files: the log line, the file's create/write/close, the rename,
//   the folder creation, the staging folder checks, the stop watch, the
//   event, the buffers, the fingerprint.
// Prints "step=NAME us=N" lines; exit code 0 when the run succeeded.
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include "HttpDownloader.h"
#include "Sha1.h"
#include "StagingDownload.h"
#include "TestSupport.h"
#include <windows.h>
#include <wininet.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <atomic>
#include <thread>

namespace {

struct ListedFile {
    std::wstring path;          // relative, with backslashes
    std::wstring fingerprint;
};

std::vector<ListedFile> ReadList(const wchar_t* pszList)
{
    std::vector<ListedFile> files;
    std::ifstream in(pszList);
    std::string sha, path;
    while (in >> sha >> path) {
        ListedFile file;
        file.fingerprint.assign(sha.begin(), sha.end());
        for (char c : path) file.path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
        files.push_back(file);
    }
    return files;
}

void Report(const char* pszStep, double dSeconds, size_t nFiles)
{
    std::printf("step=%s us=%.0f\n", pszStep, dSeconds * 1e6 / static_cast<double>(nFiles ? nFiles : 1));
    std::fflush(stdout);
}

// Runs step(i) for every file and reports the time per file.
void TimeEach(const char* pszStep, size_t nFiles, const std::function<void(size_t)>& step)
{
    const double dStart = testsupport::SecondsNow();
    for (size_t i = 0; i < nFiles; ++i) step(i);
    Report(pszStep, testsupport::SecondsNow() - dStart, nFiles);
}

bool RunDownload(const std::wstring& base, const std::vector<ListedFile>& files, const std::wstring& install,
                 int nConnections)
{
    UpdateItem root;
    root.m_nType = ItemTypeUpdate;
    for (const ListedFile& file : files) {
        auto* pItem = new UpdateItem;
        pItem->m_nType = ItemTypeFile;
        pItem->m_strPath = (L"\\" + file.path).c_str();
        pItem->m_nSize = 16384;
        pItem->m_strFingerprint = file.fingerprint.c_str();
        root.AddSubItem(pItem);
    }
    DownloadSettings settings;
    settings.strBaseURL = base.c_str();
    settings.strInstallFolder = install.c_str();
    settings.strStagingFolder = (install + L"\\update").c_str();
    settings.nConnections = nConnections;
    // Logging as the wizard does.
    StartDiagnosticLog((install + L"\\config\\updater.log").c_str());
    CWorkerLink link;
    IDownloadObserver observer;
    const bool bDone = CStagingDownload(link, settings).Run(root, observer);
    StartDiagnosticLog(L"");
    return bDone;
}

struct IgnoreBlocks {
    static void OnBlock(int, int, DWORD, void*) {}
};

// CHttpDownloader alone: each file's request and body into one file.
bool Downloader(const std::wstring& base, const std::vector<ListedFile>& files, const std::wstring& work)
{
    const CString strTarget = (work + L"\\downloader.bin").c_str();
    bool bOk = true;
    for (const ListedFile& file : files) {
        std::wstring url = base + file.path;
        for (wchar_t& c : url) if (c == L'\\') c = L'/';
        CHttpDownloader downloader;
        bOk = bOk && downloader.Open(url.c_str()) && downloader.DownloadToFile(strTarget, &IgnoreBlocks::OnBlock, nullptr);
        downloader.Close();
    }
    DeleteFileW(strTarget);
    return bOk;
}

bool BareWinInet(const std::wstring& base, const std::vector<ListedFile>& files, size_t nFirst = 0, size_t nStep = 1)
{
    wchar_t szHost[256] = {}, szPath[2048] = {};
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = szHost;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = szPath;
    parts.dwUrlPathLength = 2048;
    if (!InternetCrackUrlW(base.c_str(), 0, 0, &parts)) return false;
    HINTERNET hSession = InternetOpenW(L"per_file_cost_probe", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET hConnect = InternetConnectW(hSession, szHost, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
    std::unique_ptr<BYTE[]> buffer(new BYTE[1024 * 1024]);
    bool bOk = hConnect != nullptr;
    for (size_t i = nFirst; i < files.size(); i += nStep) {
        const ListedFile& file = files[i];
        std::wstring object = std::wstring(szPath) + file.path;
        for (wchar_t& c : object) if (c == L'\\') c = L'/';
        HINTERNET hRequest = HttpOpenRequestW(hConnect, L"GET", object.c_str(), nullptr, nullptr, nullptr,
                                              INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                                  INTERNET_FLAG_KEEP_CONNECTION,
                                              1);
        bOk = bOk && hRequest && HttpSendRequestW(hRequest, nullptr, 0, nullptr, 0);
        for (DWORD dwRead = 1; bOk && dwRead > 0;)
            bOk = InternetReadFile(hRequest, buffer.get(), 1024 * 1024, &dwRead) != FALSE;
        if (hRequest) InternetCloseHandle(hRequest);
    }
    if (hConnect) InternetCloseHandle(hConnect);
    if (hSession) InternetCloseHandle(hSession);
    return bOk;
}

// The download's stop watch: a wait on a thread of the pool for the stop or
// the watch's end, ended and waited for.
struct StopWatchStep {
    HANDLE waits[2];
    HANDLE hEnded;
    static DWORD WINAPI Watch(LPVOID pContext)
    {
        auto* self = static_cast<StopWatchStep*>(pContext);
        WaitForMultipleObjects(2, self->waits, FALSE, INFINITE);
        SetEvent(self->hEnded);
        return 0;
    }
};

void TimeOwnSteps(const std::wstring& work, size_t nFiles)
{
    const CString strWork = work.c_str();
    const CString strSteps = strWork + L"\\steps";
    DeleteFolderTree(strSteps);
    MakeRealFolder(strSteps);
    StartDiagnosticLog(strSteps + L"\\config\\updater.log");
    TimeEach("log-line", nFiles, [](size_t) { LogLine(L"GET http://127.0.0.1/parts/p00/f0000.dll: status 200"); });
    StartDiagnosticLog(L"");

    std::vector<BYTE> body(16384, 0x5A);
    const CString strPartial = strSteps + L"\\download";
    TimeEach("create-write-close", nFiles, [&](size_t) {
        HANDLE h = CreateFileW(strPartial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD dwWritten = 0;
        WriteFile(h, body.data(), static_cast<DWORD>(body.size()), &dwWritten, nullptr);
        CloseHandle(h);
    });
    MakeRealFolder(strSteps + L"\\staged");
    // A hundred to a folder, as in the benchmark's release.
    for (size_t i = 0; i < nFiles; i += 100) {
        CString strFolder;
        strFolder.Format(L"%s\\staged\\p%02u", strSteps.GetString(), static_cast<unsigned>(i / 100));
        MakeRealFolder(strFolder);
    }
    TimeEach("rename", nFiles, [&](size_t i) {
        CString strTarget;
        strTarget.Format(L"%s\\staged\\p%02u\\f%04u.dll", strSteps.GetString(), static_cast<unsigned>(i / 100),
                         static_cast<unsigned>(i));
        HANDLE h = CreateFileW(strPartial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
        MoveFileExW(strPartial, strTarget, MOVEFILE_REPLACE_EXISTING);
    });
    TimeEach("create-and-close-only", nFiles, [&](size_t) {
        HANDLE h = CreateFileW(strPartial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
    });
    TimeEach("folder-for-file", nFiles, [&](size_t) { CreateFolderForFile(strSteps + L"\\staged\\f0000.dll"); });
    TimeEach("staging-folder-checks", nFiles, [&](size_t) {
        MakeRealFolder(strSteps);
        MakeRealFolder(strSteps + L"\\staged");
        IsLinkPath(strSteps);
        IsLinkPath(strSteps + L"\\staged");
    });
    TimeEach("target-clash-check", nFiles, [&](size_t) { FileTargetClashes(strSteps, L"\\staged\\f0000.dll"); });
    TimeEach("event", nFiles, [](size_t) { CloseHandle(CreateEventW(nullptr, FALSE, TRUE, nullptr)); });
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    TimeEach("stop-watch", nFiles, [&](size_t) {
        StopWatchStep step{ { hEvent, CreateEventW(nullptr, TRUE, FALSE, nullptr) },
                            CreateEventW(nullptr, TRUE, FALSE, nullptr) };
        if (QueueUserWorkItem(&StopWatchStep::Watch, &step, WT_EXECUTELONGFUNCTION)) {
            SetEvent(step.waits[1]);
            WaitForSingleObject(step.hEnded, INFINITE);
        }
        CloseHandle(step.waits[1]);
        CloseHandle(step.hEnded);
    });
    CloseHandle(hEvent);
    TimeEach("buffers", nFiles, [](size_t) {
        std::unique_ptr<BYTE[]> pChunk(new BYTE[1024 * 1024]);
        std::unique_ptr<BYTE[]> pGather(new BYTE[512 * 1024]);
        pChunk[0] = pGather[0] = 1;
    });
    TimeEach("fingerprint", nFiles, [&](size_t) {
        CSha1 digest;
        digest.Update(body.data(), body.size());
        uint8_t out[CSha1::DigestSize];
        digest.Final(out);
    });
    DeleteFolderTree(strSteps);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: per_file_cost_probe BASE-URL LIST WORK-FOLDER [CONNECTIONS]\n");
        return 2;
    }
    const std::wstring base = argv[1], work = argv[3];
    const int nConnections = argc == 5 ? _wtoi(argv[4]) : 1;
    const std::vector<ListedFile> files = ReadList(argv[2]);
    if (files.empty()) {
        std::fprintf(stderr, "per_file_cost_probe: no files in the list\n");
        return 2;
    }
    const std::wstring install = work + L"\\install";
    DeleteFolderTree(install.c_str());
    MakeRealFolder(install.c_str());

    double dStart = testsupport::SecondsNow();
    const bool bRun = RunDownload(base, files, install, nConnections);
    Report("run", testsupport::SecondsNow() - dStart, files.size());
    dStart = testsupport::SecondsNow();
    const bool bBare = BareWinInet(base, files);
    Report("wininet", testsupport::SecondsNow() - dStart, files.size());
    // WinINet alone on as many threads as the run has connections, each
    // with its own session: the platform's best case at that width.
    dStart = testsupport::SecondsNow();
    std::vector<std::thread> threads;
    std::atomic<bool> bAllOk{ true };
    for (int n = 0; n < nConnections; ++n) {
        threads.emplace_back([&, n] {
            if (!BareWinInet(base, files, static_cast<size_t>(n), static_cast<size_t>(nConnections))) bAllOk = false;
        });
    }
    for (std::thread& thread : threads) thread.join();
    Report("wininet-at-once", testsupport::SecondsNow() - dStart, files.size());
    dStart = testsupport::SecondsNow();
    const bool bDownloader = Downloader(base, files, work);
    Report("downloader", testsupport::SecondsNow() - dStart, files.size());
    TimeOwnSteps(work, files.size());
    std::printf("files=%u run-ok=%d wininet-ok=%d\n", static_cast<unsigned>(files.size()), bRun ? 1 : 0, bBare ? 1 : 0);
    return bRun && bBare && bDownloader && bAllOk ? 0 : 1;
}
