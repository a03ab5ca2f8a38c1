// download_probe: times one download for the benchmark script.
//   download_probe get URL PATH   CHttpDownloader into PATH
//   download_probe raw URL        WinINet alone: 1 MiB reads, nothing written
// Prints "bytes=N seconds=S ok=0|1"; exit code 0 when the transfer succeeded.
#include "HttpDownloader.h"
#include <windows.h>
#include <wininet.h>
#include <cstdio>
#include <cwchar>
#include <memory>

namespace {

double Now()
{
    LARGE_INTEGER nNow, nFrequency;
    QueryPerformanceCounter(&nNow);
    QueryPerformanceFrequency(&nFrequency);
    return static_cast<double>(nNow.QuadPart) / static_cast<double>(nFrequency.QuadPart);
}

struct Counter {
    long long nBytes = 0;
    static void Count(int nBlockSize, int, DWORD, void* pContext)
    {
        static_cast<Counter*>(pContext)->nBytes += nBlockSize;
    }
};

bool Downloader(const wchar_t* pszURL, const wchar_t* pszPath, long long& nBytes)
{
    Counter counter;
    CHttpDownloader downloader;
    bool bOk = downloader.Open(pszURL) && downloader.DownloadToFile(pszPath, &Counter::Count, &counter);
    downloader.Close();
    nBytes = counter.nBytes;
    return bOk;
}

bool RawWinInet(const wchar_t* pszURL, long long& nBytes)
{
    wchar_t szHost[256] = {}, szPath[2048] = {};
    URL_COMPONENTSW parts = {};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = szHost;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = szPath;
    parts.dwUrlPathLength = 2048;
    if (!InternetCrackUrlW(pszURL, 0, 0, &parts)) return false;
    HINTERNET hSession = InternetOpenW(L"download_probe", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET hConnect = InternetConnectW(hSession, szHost, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
    DWORD dwFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) dwFlags |= INTERNET_FLAG_SECURE;
    HINTERNET hRequest = HttpOpenRequestW(hConnect, L"GET", szPath, nullptr, nullptr, nullptr, dwFlags, 1);
    bool bOk = hRequest && HttpSendRequestW(hRequest, nullptr, 0, nullptr, 0);
    std::unique_ptr<BYTE[]> buffer(new BYTE[1024 * 1024]);
    nBytes = 0;
    for (DWORD dwRead = 0; bOk; nBytes += dwRead) {
        bOk = InternetReadFile(hRequest, buffer.get(), 1024 * 1024, &dwRead) != FALSE;
        if (dwRead == 0) break;
    }
    if (hRequest) InternetCloseHandle(hRequest);
    if (hConnect) InternetCloseHandle(hConnect);
    if (hSession) InternetCloseHandle(hSession);
    return bOk;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    bool bGet = argc == 4 && std::wcscmp(argv[1], L"get") == 0;
    bool bRaw = argc == 3 && std::wcscmp(argv[1], L"raw") == 0;
    if (!bGet && !bRaw) {
        std::fprintf(stderr, "usage: download_probe get URL PATH | raw URL\n");
        return 2;
    }
    long long nBytes = 0;
    double dStart = Now();
    bool bOk = bGet ? Downloader(argv[2], argv[3], nBytes) : RawWinInet(argv[2], nBytes);
    double dSeconds = Now() - dStart;
    std::printf("bytes=%lld seconds=%.3f ok=%d\n", nBytes, dSeconds, bOk ? 1 : 0);
    return bOk ? 0 : 1;
}
