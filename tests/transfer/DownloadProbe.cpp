// download_probe: times one download for the benchmark script.
//   download_probe get URL PATH   CHttpDownloader into PATH
//   download_probe digests URL PATH   the same, with the SHA-1 and SHA-256
//                                 of the bytes computed as they are written
//   download_probe raw URL [N]    WinINet alone: 1 MiB reads, nothing
//                                 written; with N, the body in N ranges over
//                                 N connections at once
// Prints "bytes=N seconds=S ok=0|1"; exit code 0 when the transfer succeeded.
#include "FileDigests.h"
#include "HttpDownloader.h"
#include <windows.h>
#include <wininet.h>
#include <cstdio>
#include <cwchar>
#include <memory>

namespace {

// Seconds on the performance counter, whose start is arbitrary, so only the difference of two
// readings means anything: 25,000,000 ticks apart at 10,000,000 a second is 2.5.
double Now()
{
    LARGE_INTEGER nNow, nFrequency;
    QueryPerformanceCounter(&nNow);
    QueryPerformanceFrequency(&nFrequency);
    return static_cast<double>(nNow.QuadPart) / static_cast<double>(nFrequency.QuadPart);
}

// Sums the block sizes in 64 bits, past the range of the callback's int arguments. Count is static
// to serve as a plain function pointer; pContext brings the instance back.
struct Counter {
    long long nBytes = 0;
    static void Count(int nBlockSize, int, DWORD, void* pContext)
    {
        static_cast<Counter*>(pContext)->nBytes += nBlockSize;
    }
};

bool Downloader(const wchar_t* pszURL, const wchar_t* pszPath, bool bDigests, long long& nBytes)
{
    Counter counter;
    // Declared before the downloader, which holds a pointer to it, and so destroyed after it.
    CFileDigests digests;
    digests.ComputeSha256();
    CHttpDownloader downloader;
    if (bDigests) downloader.m_pDigest = &digests;
    bool bOk = downloader.Open(pszURL) && downloader.DownloadToFile(pszPath, &Counter::Count, &counter);
    downloader.Close();
    nBytes = counter.nBytes;
    // No newline: the digests open the line that wmain finishes with bytes=. A failed transfer
    // prints none, as they would cover only part of the file.
    if (bDigests && bOk) std::printf("sha1=%ls sha256=%ls ", digests.FingerprintText().GetString(), digests.Sha256Text().GetString());
    return bOk;
}

// nFirst to nLast (-1: to the end), read in 1 MiB calls.
bool RawWinInet(const wchar_t* pszURL, long long nFirst, long long nLast, long long& nBytes)
{
    wchar_t szHost[256] = {}, szPath[2048] = {};
    URL_COMPONENTSW parts = {};
    // InternetCrackUrlW needs the structure's size, and copies host and path out only where a
    // buffer and its length in characters are given. A part that does not fit makes it fail.
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = szHost;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = szPath;
    parts.dwUrlPathLength = 2048;
    if (!InternetCrackUrlW(pszURL, 0, 0, &parts)) return false;
    HINTERNET hSession = InternetOpenW(L"download_probe", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET hConnect = InternetConnectW(hSession, szHost, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
    // Fetch from the server and store nothing in the cache, so that a repeated run times the
    // network again.
    DWORD dwFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS) dwFlags |= INTERNET_FLAG_SECURE;
    HINTERNET hRequest = HttpOpenRequestW(hConnect, L"GET", szPath, nullptr, nullptr, nullptr, dwFlags, 1);
    wchar_t szRange[80] = {};
    // The pair 0 and -1 sends no Range header. Both ends are inclusive: 0 and 332 ask for 333
    // bytes.
    if (nFirst > 0 || nLast >= 0)
        std::swprintf(szRange, 80, nLast >= 0 ? L"Range: bytes=%lld-%lld\r\n" : L"Range: bytes=%lld-\r\n", nFirst, nLast);
    bool bOk = hRequest && HttpSendRequestW(hRequest, szRange[0] ? szRange : nullptr, szRange[0] ? -1L : 0, nullptr, 0);
    std::unique_ptr<BYTE[]> buffer(new BYTE[1024 * 1024]);
    nBytes = 0;
    // A successful read of zero bytes is the end of the body and leaves bOk true; a failed read
    // makes it false.
    for (DWORD dwRead = 0; bOk; nBytes += dwRead) {
        bOk = InternetReadFile(hRequest, buffer.get(), 1024 * 1024, &dwRead) != FALSE;
        if (dwRead == 0) break;
    }
    if (hRequest) InternetCloseHandle(hRequest);
    if (hConnect) InternetCloseHandle(hConnect);
    if (hSession) InternetCloseHandle(hSession);
    return bOk;
}

struct RangeRead {
    const wchar_t* pszURL;
    long long nFirst, nLast, nBytes;
    bool bOk;
};

DWORD WINAPI ReadRange(LPVOID pParam)
{
    RangeRead* p = static_cast<RangeRead*>(pParam);
    p->bOk = RawWinInet(p->pszURL, p->nFirst, p->nLast, p->nBytes);
    return 0;
}

// The body's length from a HEAD-less probe: a range of one byte.
long long BodyLength(const wchar_t* pszURL)
{
    HINTERNET hSession = InternetOpenW(L"download_probe", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET hFile = InternetOpenUrlW(hSession, pszURL, nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 1);
    wchar_t szLength[64] = {};
    DWORD nSize = sizeof szLength;
    long long nLength = -1;
    // Taken as text and parsed in 64 bits, since WinInet's plain number form is a DWORD. Without
    // the header -1 stays, and RawInRanges gives up.
    if (hFile && HttpQueryInfoW(hFile, HTTP_QUERY_CONTENT_LENGTH, szLength, &nSize, nullptr)) nLength = _wtoi64(szLength);
    if (hFile) InternetCloseHandle(hFile);
    InternetCloseHandle(hSession);
    return nLength;
}

bool RawInRanges(const wchar_t* pszURL, int nRanges, long long& nBytes)
{
    const long long nLength = BodyLength(pszURL);
    // Sixteen is the size of both arrays below. An argument that is no number arrives from _wtoi
    // as 0 and is refused here too.
    if (nLength <= 0 || nRanges < 1 || nRanges > 16) return false;
    RangeRead reads[16];
    HANDLE threads[16];
    for (int i = 0; i < nRanges; ++i) {
        // Multiplying before dividing spreads the remainder, and each range ends one byte before
        // the next begins: 1000 bytes in 3 give 0-332, 333-665 and 666-999.
        reads[i] = { pszURL, nLength * i / nRanges, nLength * (i + 1) / nRanges - 1, 0, false };
        threads[i] = CreateThread(nullptr, 0, &ReadRange, &reads[i], 0, nullptr);
    }
    // The threads write into reads on this stack frame, so all of them must end before the sums
    // are taken or the function returns.
    WaitForMultipleObjects(nRanges, threads, TRUE, INFINITE);
    bool bOk = true;
    nBytes = 0;
    for (int i = 0; i < nRanges; ++i) {
        CloseHandle(threads[i]);
        bOk = bOk && reads[i].bOk;
        nBytes += reads[i].nBytes;
    }
    return bOk;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    bool bGet = argc == 4 && std::wcscmp(argv[1], L"get") == 0;
    bool bDigests = argc == 4 && std::wcscmp(argv[1], L"digests") == 0;
    bool bRaw = (argc == 3 || argc == 4) && std::wcscmp(argv[1], L"raw") == 0;
    if (!bGet && !bDigests && !bRaw) {
        std::fprintf(stderr, "usage: download_probe get|digests URL PATH | raw URL [RANGES]\n");
        return 2;
    }
    long long nBytes = 0;
    // The time includes opening the session and, with N, the request for the length.
    double dStart = Now();
    bool bOk = bRaw ? (argc == 4 ? RawInRanges(argv[2], _wtoi(argv[3]), nBytes) : RawWinInet(argv[2], 0, -1, nBytes))
                    : Downloader(argv[2], argv[3], bDigests, nBytes);
    double dSeconds = Now() - dStart;
    std::printf("bytes=%lld seconds=%.3f ok=%d\n", nBytes, dSeconds, bOk ? 1 : 0);
    return bOk ? 0 : 1;
}
