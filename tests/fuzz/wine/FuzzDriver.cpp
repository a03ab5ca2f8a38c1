// The mutation loop of the readers that run only on Windows: seeds from
// corpus folders, mutated deterministically from a seed number, with the
// coverage of the instrumented readers (-fsanitize-coverage=trace-pc)
// deciding which mutants join the corpus. A trap of the undefined-behaviour
// checks, an access violation, an abort, an escaping exception, a hang or a
// run-away of memory is a finding: its input is saved and the run ends with
// exit code 1.
//   quillora_fuzz --list
//   quillora_fuzz TARGET [--seconds S] [--runs N] [--seed K] [--corpus DIR]...
//                 [--keep DIR] [--found DIR] [--timeout S] [--memory MB]
// The last line says "no finding" or begins with "FOUND".
#include "FuzzTarget.h"
#include <windows.h>
#include <psapi.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <set>

// Runs one chosen reader over the seeds first and then over mutants of the corpus, adding a mutant
// to the corpus when it brings new coverage. RunOne is the hub: it publishes the input and start
// time, switches tracing on so that the coverage hook fills g_hits, and afterwards folds those
// counts into g_seen. The exception, abort and terminate handlers and the watchdog thread work
// from the published state, and they report through Finding, which never returns. Options must be
// parsed before the handlers are installed, because Finding prints the target's name, and the main
// thread's handle must exist before the watchdog starts.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {
// Coverage: edges between instrumented blocks, counted in AFL's buckets.
const size_t kMapSize = 1 << 16;
// Counts for the current run alone, cleared by RunOne before it calls the target.
uint8_t g_hits[kMapSize];
// For each edge, the count buckets met in any run so far, one bit per bucket. It is never cleared,
// so "new" means new since the process started.
uint8_t g_seen[kMapSize];
uintptr_t g_nPrevious = 0;
// On only while the target itself runs, so that work done by the loop or by Finding does not count
// as coverage.
bool g_bTracing = false;

// Zero for both dSeconds and nRuns means no mutation at all: the seeds are replayed and the
// program ends.
struct Options {
    const FuzzTarget* pTarget = nullptr;
    double dSeconds = 0;
    unsigned long long nRuns = 0;
    unsigned long long nSeed = 1;
    std::vector<std::wstring> corpora;
    std::wstring strKeep;
    std::wstring strFound;
    DWORD dwTimeoutMs = 10000;
    // 1536 MB is 1610612736 bytes, which still fits a 32-bit SIZE_T.
    SIZE_T nMemoryLimit = 1536u << 20;
};
Options g_options;

// What is running now, for the handlers that save it.
const std::string* volatile g_pCurrent = nullptr;
// Set to 1 by the first caller of Finding, and the gate that holds back later ones.
volatile LONG g_nFinding = 0;
// Tick count at which the current run began, or 0 between runs, which tells the watchdog there is
// nothing to time.
volatile ULONGLONG g_nRunStarted = 0;
HANDLE g_hMainThread = nullptr;

// The hash only names saved inputs, so equal inputs land on one file name. Changing a constant
// would give known inputs new names.
unsigned long long Fnv(const std::string& bytes)
{
    unsigned long long n = 1469598103934665603ULL;
    for (unsigned char c : bytes) n = (n ^ c) * 1099511628211ULL;
    return n;
}

// Each byte becomes one unit with no decoding. The cast through unsigned char keeps bytes from
// 0x80 up from being sign-extended.
std::wstring Widen(const char* psz)
{
    std::wstring text;
    for (; *psz; ++psz) text += static_cast<wchar_t>(static_cast<unsigned char>(*psz));
    return text;
}

std::string Narrow(const std::wstring& text)
{
    // With a length of -1 the count includes the closing zero: "ab" gives n = 3, so the string is
    // made 2 long, and the second call's zero falls on the string's own terminator. A failed
    // conversion gives 0 and so an empty text.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

// Saves the running input as KIND-HASH in the found folder and ends the
// process; called once, by whichever handler sees the finding first.
[[noreturn]] void Finding(const char* pszKind, const char* pszDetail)
{
    // The main thread and the watchdog can both arrive here. The later one sleeps for good, so
    // that one finding is saved and printed, and the process ends under the first caller's
    // control.
    if (InterlockedExchange(&g_nFinding, 1) != 0) {
        Sleep(INFINITE);
    }
    g_bTracing = false;
    // Null when the trouble came between runs; then nothing is saved and the report says "(none)"
    // with 0 bytes.
    const std::string* pInput = g_pCurrent;
    char szName[64] = "";
    if (pInput) snprintf(szName, sizeof szName, "%s-%016llx", pszKind, Fnv(*pInput));
    std::wstring strPath;
    if (pInput && !g_options.strFound.empty()) {
        // The result is ignored because the folder usually exists already. Only the last level is
        // created, so a missing parent shows up as a failed save below.
        CreateDirectoryW(g_options.strFound.c_str(), nullptr);
        strPath = g_options.strFound + L"\\" + Widen(szName);
        HANDLE h = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD dwWritten = 0;
        if (h == INVALID_HANDLE_VALUE || !WriteFile(h, pInput->data(), static_cast<DWORD>(pInput->size()), &dwWritten, nullptr))
            strPath = L"(could not be saved)";
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    printf("FOUND %s in %s: %s; input of %u bytes saved as %s\n", pszKind, g_options.pTarget->pszName, pszDetail,
           pInput ? static_cast<unsigned>(pInput->size()) : 0u, strPath.empty() ? "(none)" : Narrow(strPath).c_str());
    fflush(stdout);
    // Ends the process without running exit handlers or static destructors, which could block on a
    // main thread that the watchdog has suspended. The output is flushed first because this call
    // does not do it.
    TerminateProcess(GetCurrentProcess(), 1);
    for (;;) Sleep(INFINITE);
}

// "program+0x1234" or "module.dll+0x1234" for an address.
std::string Place(uintptr_t nAddress)
{
    HMODULE hModule = nullptr;
    char szPlace[MAX_PATH + 32] = "?";
    // Finds the module that contains the address without adding a reference, so nothing has to be
    // released. Offsets from the module's base stay the same wherever it is loaded; an address
    // outside all modules is printed as it is.
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(nAddress), &hModule)) {
        const uintptr_t nBase = reinterpret_cast<uintptr_t>(hModule);
        if (hModule == reinterpret_cast<HMODULE>(&__ImageBase)) {
            snprintf(szPlace, sizeof szPlace, "program+0x%lx", static_cast<unsigned long>(nAddress - nBase));
        } else {
            wchar_t szModule[MAX_PATH] = L"";
            GetModuleFileNameW(hModule, szModule, MAX_PATH);
            const wchar_t* pszName = wcsrchr(szModule, L'\\');
            snprintf(szPlace, sizeof szPlace, "%s+0x%lx", Narrow(pszName ? pszName + 1 : szModule).c_str(),
                     static_cast<unsigned long>(nAddress - nBase));
        }
    } else {
        snprintf(szPlace, sizeof szPlace, "0x%lx", static_cast<unsigned long>(nAddress));
    }
    return szPlace;
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pInfo)
{
    const EXCEPTION_RECORD* pRecord = pInfo->ExceptionRecord;
    std::string strDetail;
    char szCode[96];
    snprintf(szCode, sizeof szCode, "exception 0x%08lX%s at ", static_cast<unsigned long>(pRecord->ExceptionCode),
             pRecord->ExceptionCode == STATUS_ILLEGAL_INSTRUCTION ? " (an undefined-behaviour check)" : "");
    strDetail = szCode + Place(reinterpret_cast<uintptr_t>(pRecord->ExceptionAddress));
    // The callers, along the frame pointers (the readers keep them); the
    // program's offsets turn into source lines with addr2line (scripts/fuzz.sh).
    const NT_TIB* pTib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
    // In a 32-bit frame the word at Ebp is the caller's saved Ebp and the next word is the return
    // address. Both must lie within this thread's stack and be aligned before they are read, since
    // a damaged chain would otherwise fault again inside the handler.
    uintptr_t nFrame = pInfo->ContextRecord->Ebp;
    for (int i = 0; i < 12; ++i) {
        if (nFrame < reinterpret_cast<uintptr_t>(pTib->StackLimit) || nFrame + 8 > reinterpret_cast<uintptr_t>(pTib->StackBase) ||
            (nFrame & 3))
            break;
        const uintptr_t nReturn = reinterpret_cast<const uintptr_t*>(nFrame)[1];
        // The return address is the instruction after the call, which may already belong to the
        // next source line; one byte less falls inside the call itself.
        strDetail += ", called from " + Place(nReturn - 1);
        const uintptr_t nNext = reinterpret_cast<const uintptr_t*>(nFrame)[0];
        // Callers lie at higher addresses, so a link that does not climb is the end of the chain
        // or a broken one. Stopping here also rules out going round in a loop.
        if (nNext <= nFrame) break;
        nFrame = nNext;
    }
    Finding(pRecord->ExceptionCode == STATUS_ILLEGAL_INSTRUCTION ? "undefined" : "crash", strDetail.c_str());
}

void OnAbort(int)
{
    Finding("abort", "abort() (a broken promise of the reader, or a failed library assertion)");
}

// A C runtime call given what it cannot take (which would end the process
// without a word).
void __cdecl OnInvalidParameter(const wchar_t* pszExpression, const wchar_t* pszFunction, const wchar_t*, unsigned, uintptr_t)
{
    // Either text may be null, as release builds of the runtime pass no details, so both are
    // checked before they are narrowed.
    char szDetail[200];
    snprintf(szDetail, sizeof szDetail, "the C runtime was called with an invalid parameter (%s%s%s)",
             pszFunction ? Narrow(pszFunction).c_str() : "a function", pszExpression ? ": " : "",
             pszExpression ? Narrow(pszExpression).c_str() : "");
    Finding("invalid-parameter", szDetail);
}

void OnTerminate()
{
    Finding("abort", "std::terminate");
}

// Ends a run that takes too long or takes too much memory; the loop is held
// first, so that the input saved is the one that ran.
DWORD WINAPI Watchdog(void*)
{
    for (;;) {
        // Limits are looked at four times a second, so a run can pass its limit by about that much
        // before it is stopped.
        Sleep(250);
        if (!g_nRunStarted) continue;
        // Taken once into a local and tested again, because the run may end after the check above;
        // subtracting a zero start would look like an enormous run time.
        const ULONGLONG nStarted = g_nRunStarted;
        if (nStarted && GetTickCount64() - nStarted > g_options.dwTimeoutMs) {
            char szDetail[80];
            snprintf(szDetail, sizeof szDetail, "one run took more than %lu ms", static_cast<unsigned long>(g_options.dwTimeoutMs));
            SuspendThread(g_hMainThread);
            Finding("timeout", szDetail);
        }
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        // PagefileUsage is the memory committed by the whole process, so the growing corpus counts
        // towards the limit along with the reader's own use.
        if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) &&
            counters.PagefileUsage > g_options.nMemoryLimit) {
            char szDetail[80];
            snprintf(szDetail, sizeof szDetail, "the process holds %lu MB", static_cast<unsigned long>(counters.PagefileUsage >> 20));
            SuspendThread(g_hMainThread);
            // Caught between two runs: the next look catches the run that holds it.
            if (!g_pCurrent) {
                ResumeThread(g_hMainThread);
                continue;
            }
            Finding("memory", szDetail);
        }
    }
}

// splitmix64: the whole run follows from the seed number.
class CRandom {
public:
    // The seed is the entire state, so the same seed, corpus and target give the same sequence of
    // choices. A limit in seconds only decides where that sequence is cut off.
    explicit CRandom(unsigned long long nSeed) : m_n(nSeed) {}
    unsigned long long Next()
    {
        unsigned long long z = (m_n += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Below(n) gives 0 to n - 1. Below(0) gives 0 without drawing a number, so callers must check
    // for an empty container before using the result as an index.
    size_t Below(size_t n) { return n ? static_cast<size_t>(Next() % n) : 0; }

private:
    unsigned long long m_n;
};

const char* const kNumberTexts[] = { "0", "1", "-1", "7.5", " 5", "31", "30", "255", "256", "65535", "65536",
                                     "2147483647", "2147483648", "-2147483648", "4294967295", "4294967296",
                                     "9223372036854775807", "18446744073709551616", "99999999999999999999",
                                     "0x10", "1e9", "00000000000000000000000001", "2026-02-30", "0000-00-00" };
const uint8_t kInterestingBytes[] = { 0, 1, 0x7F, 0x80, 0xFF, 0xFE, '\t', '\n', '\r', ' ', '.', '-', '+', '%', '\\',
                                      '/', ':', '@', '?', '#', '"', '<', '>', '=', '&', ';', 0xC0, 0xED, 0xEF };

// Changes data in place by a few random steps. The corpus must hold at least one entry, since
// splicing indexes it without a check; wmain sees to that.
void Mutate(std::string& data, const std::vector<std::string>& corpus, const FuzzTarget& target, CRandom& random)
{
    // Half the time 1 or 2 steps, otherwise 1 to 8, so that many mutants stay close to the entry
    // they came from.
    const int nSteps = 1 + static_cast<int>(random.Below(random.Below(2) ? 2 : 8));
    for (int nStep = 0; nStep < nSteps; ++nStep) {
        // The position may equal the size, which makes an insertion an append. It is drawn before
        // the step is chosen, whether or not that step uses it.
        const size_t nAt = random.Below(data.size() + 1);
        switch (random.Below(12)) {
        case 0:
            if (!data.empty()) data[random.Below(data.size())] ^= static_cast<char>(1 << random.Below(8));
            break;
        case 1:
            if (!data.empty()) data[random.Below(data.size())] = static_cast<char>(random.Below(256));
            break;
        case 2:
            if (!data.empty())
                data[random.Below(data.size())] = static_cast<char>(kInterestingBytes[random.Below(sizeof kInterestingBytes)]);
            break;
        case 3: {   // a run removed
            const size_t nLength = 1 + random.Below(random.Below(2) ? 4 : 64);
            // The length may run past the end; erase stops at the last byte.
            if (nAt < data.size()) data.erase(nAt, nLength);
            break;
        }
        case 4:     // a byte repeated
            data.insert(nAt, 1 + random.Below(random.Below(4) ? 8 : 512), static_cast<char>(random.Below(256)));
            break;
        case 5:     // a piece of itself copied elsewhere
            if (!data.empty()) {
                const size_t nFrom = random.Below(data.size());
                // The piece is copied out first, because inserting part of a string into itself
                // would move the bytes being read.
                const std::string piece = data.substr(nFrom, 1 + random.Below(64));
                data.insert(nAt, piece);
            }
            break;
        // Two of the twelve choices go to the target's own tokens, doubling their share. Without
        // tokens the step does nothing.
        case 6:
        case 7:
            if (!target.tokens.empty()) data.insert(nAt, target.tokens[random.Below(target.tokens.size())]);
            break;
        case 8:
            data.insert(nAt, kNumberTexts[random.Below(sizeof kNumberTexts / sizeof *kNumberTexts)]);
            break;
        case 9: {   // a number's digits replaced
            // Looks from nAt onwards for the first run of digits and swaps all of it: in "v12.5"
            // with nAt = 1, "12" may become "256", giving "v256.5". If no digit follows, both ends
            // stop at the size and the number is appended.
            size_t nBegin = nAt;
            while (nBegin < data.size() && !(data[nBegin] >= '0' && data[nBegin] <= '9')) ++nBegin;
            size_t nEnd = nBegin;
            while (nEnd < data.size() && data[nEnd] >= '0' && data[nEnd] <= '9') ++nEnd;
            data.replace(nBegin, nEnd - nBegin, kNumberTexts[random.Below(sizeof kNumberTexts / sizeof *kNumberTexts)]);
            break;
        }
        case 10: {  // spliced with another entry
            const std::string& other = corpus[random.Below(corpus.size())];
            if (other.empty()) break;
            const size_t nFrom = random.Below(other.size());
            // Keeps the first nAt bytes and follows them with a piece of the other entry; the old
            // tail is dropped.
            data = data.substr(0, nAt) + other.substr(nFrom, 1 + random.Below(other.size() - nFrom));
            break;
        }
        default:    // a byte nudged
            if (!data.empty()) data[random.Below(data.size())] += static_cast<char>(1 + random.Below(3)) * (random.Below(2) ? 1 : -1);
            break;
        }
    }
    // Steps may grow the data past the limit, so it is cut once here, before the target sees it.
    if (data.size() > target.nMaxLength) data.resize(target.nMaxLength);
}

// One run of the target; true when it reached coverage not seen before.
bool RunOne(const FuzzTarget& target, const std::string& input)
{
    memset(g_hits, 0, sizeof g_hits);
    g_nPrevious = 0;
    // The input is published by address, so it must stay alive and unchanged until the run ends.
    // It is set before the start time, so that a run being timed already has an input to save.
    g_pCurrent = &input;
    g_nRunStarted = GetTickCount64();
    g_bTracing = true;
    try {
        target.pfnRun(input);
    } catch (const std::bad_alloc&) {
        // Running out of memory is an answer a reader may give.
    } catch (const std::exception& e) {
        g_bTracing = false;
        char szDetail[200];
        snprintf(szDetail, sizeof szDetail, "an exception escaped the reader: %s", e.what());
        Finding("exception", szDetail);
    } catch (...) {
        g_bTracing = false;
        Finding("exception", "an exception of no standard type escaped the reader");
    }
    g_bTracing = false;
    // Timing stops before the input is withdrawn, the reverse of the order at the start.
    g_nRunStarted = 0;
    g_pCurrent = nullptr;
    bool bNew = false;
    for (size_t i = 0; i < kMapSize; ++i) {
        const uint8_t n = g_hits[i];
        if (!n) continue;
        // Counts are grouped so that small differences in loop length do not count as news: 5 and
        // 6 hits both give bit 8, while 40 hits give bit 64 and so do count if the edge was never
        // that busy.
        const uint8_t nBucket = n >= 128 ? 128 : n >= 32 ? 64 : n >= 16 ? 32 : n >= 8 ? 16 : n >= 4 ? 8 : n;
        if (!(g_seen[i] & nBucket)) {
            g_seen[i] |= nBucket;
            bNew = true;
        }
    }
    return bNew;
}

size_t CoveragePoints()
{
    size_t n = 0;
    // Counts edges reached at least once, whatever their buckets, so it can stand still while the
    // corpus grows.
    for (uint8_t b : g_seen) n += b ? 1 : 0;
    return n;
}

bool ReadWhole(const std::wstring& strPath, std::string& bytes)
{
    HANDLE h = CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size = {};
    // Files of 64 MB and more are refused, and the caller skips them.
    bool bRead = GetFileSizeEx(h, &size) && size.QuadPart < (64 << 20);
    if (bRead) {
        bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
        DWORD dwRead = 0;
        // An empty file is a valid seed and needs no read; a short read counts as a failure.
        bRead = bytes.empty() || (ReadFile(h, &bytes[0], static_cast<DWORD>(bytes.size()), &dwRead, nullptr) && dwRead == bytes.size());
    }
    CloseHandle(h);
    return bRead;
}

// The files of a folder, in name order (so that the run does not depend on
// the file system's order).
std::vector<std::wstring> FilesIn(const std::wstring& strFolder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE hFind = FindFirstFileW((strFolder + L"\\*").c_str(), &data);
    // A missing folder gives an empty list, so a wrong corpus path passes without a message.
    if (hFind == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(strFolder + L"\\" + data.cFileName);
    } while (FindNextFileW(hFind, &data));
    FindClose(hFind);
    std::sort(names.begin(), names.end());
    return names;
}

void Keep(const std::string& input)
{
    if (g_options.strKeep.empty()) return;
    wchar_t szName[32];
    // The name is the content's hash, so keeping the same input again rewrites the same file.
    swprintf(szName, 32, L"\\%016llx", Fnv(input));
    CreateDirectoryW(g_options.strKeep.c_str(), nullptr);
    WriteFuzzFile(g_options.strKeep + szName, input);
}

int Usage()
{
    printf("usage: quillora_fuzz --list | TARGET [--seconds S] [--runs N] [--seed K] [--corpus DIR]... [--keep DIR] "
           "[--found DIR] [--timeout S] [--memory MB]\n");
    return 2;
}

bool ParseOptions(int argc, wchar_t** argv)
{
    if (argc < 2) return false;
    const std::string strName = Narrow(argv[1]);
    for (const FuzzTarget& target : FuzzTargets()) {
        // The address is used for the whole run, so the list from FuzzTargets must live as long as
        // the program does.
        if (strName == target.pszName) g_options.pTarget = &target;
    }
    if (!g_options.pTarget) {
        printf("no target \"%s\"\n", strName.c_str());
        return false;
    }
    for (int i = 2; i < argc; ++i) {
        const std::wstring strOption = argv[i];
        // Every option takes a value, so a last option without one is a usage error.
        if (i + 1 >= argc) return false;
        const wchar_t* pszValue = argv[++i];
        if (strOption == L"--seconds") g_options.dSeconds = _wtof(pszValue);
        else if (strOption == L"--runs") g_options.nRuns = _wcstoui64(pszValue, nullptr, 10);
        else if (strOption == L"--seed") g_options.nSeed = _wcstoui64(pszValue, nullptr, 10);
        else if (strOption == L"--corpus") g_options.corpora.push_back(pszValue);
        else if (strOption == L"--keep") g_options.strKeep = pszValue;
        else if (strOption == L"--found") g_options.strFound = pszValue;
        else if (strOption == L"--timeout") g_options.dwTimeoutMs = static_cast<DWORD>(_wtof(pszValue) * 1000);
        else if (strOption == L"--memory") g_options.nMemoryLimit = static_cast<SIZE_T>(_wtoi(pszValue)) << 20;
        else return false;
    }
    return true;
}

void RemoveScratch();
} // namespace

extern "C" void __sanitizer_cov_trace_pc(void)
{
    if (!g_bTracing) return;
    // Taken relative to the image base, so that the same block falls on the same map place
    // wherever the program is loaded.
    const uintptr_t nPc = reinterpret_cast<uintptr_t>(__builtin_return_address(0)) - reinterpret_cast<uintptr_t>(&__ImageBase);
    uint8_t& nHits = g_hits[(nPc ^ g_nPrevious) & (kMapSize - 1)];
    // Stops at 255; wrapping to 0 would make a very busy edge look as if it had not been reached.
    if (nHits != 255) ++nHits;
    // The shift gives an edge its direction. For blocks at 0x1000 and 0x3000, going from first to
    // second marks 0x3800 and going back marks 0x0800; without it both would mark 0x2000.
    g_nPrevious = nPc >> 1;
}

// Turns bytes into UTF-16 units, and never fails. Whole two- and three-byte UTF-8 sequences become
// one unit, so C3 A9 gives 0xE9; any other byte becomes a unit of its own value. Surrogate values
// are not filtered, so ED A0 80 gives a lone 0xD800 for the readers to cope with.
std::wstring FuzzWide(const std::string& bytes)
{
    std::wstring text;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const int nMore = c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC0 && c < 0xE0 ? 1 : 0;
        // A sequence cut off by the end of the input is not whole, and its bytes are taken singly.
        bool bWhole = nMore > 0 && i + nMore < bytes.size();
        for (int k = 1; bWhole && k <= nMore; ++k) bWhole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (!bWhole) {
            text += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        unsigned n = c & (nMore == 2 ? 0x0F : 0x1F);
        for (int k = 1; k <= nMore; ++k) n = (n << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        text += static_cast<wchar_t>(n);
        i += nMore + 1;
    }
    return text;
}

void WriteFuzzFile(const std::wstring& strPath, const std::string& bytes)
{
    HANDLE h = CreateFileW(strPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD dwWritten = 0;
    const bool bWritten = h != INVALID_HANDLE_VALUE &&
                          (bytes.empty() || WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr)) &&
                          dwWritten == bytes.size();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!bWritten) {
        printf("fuzz: cannot write %s (error %lu)\n", Narrow(strPath).c_str(), GetLastError());
        fflush(stdout);
        // Exit code 2 keeps a failed write apart from a finding, which ends with 1.
        TerminateProcess(GetCurrentProcess(), 2);
    }
}

// Made on first use and the same for the rest of the process. The process number in its name keeps
// runs going side by side out of each other's files.
const std::wstring& FuzzScratchFolder()
{
    static std::wstring strFolder;
    if (strFolder.empty()) {
        wchar_t szTemp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, szTemp);
        wchar_t szName[64];
        swprintf(szName, 64, L"quillora-fuzz-%lu", GetCurrentProcessId());
        // GetTempPathW returns a path that ends in a backslash, so none is added.
        strFolder = std::wstring(szTemp) + szName;
        CreateDirectoryW(strFolder.c_str(), nullptr);
    }
    return strFolder;
}

namespace {
void RemoveScratch()
{
    const std::wstring& strFolder = FuzzScratchFolder();
    // Only plain files are deleted; a subfolder would stay, and RemoveDirectoryW would then leave
    // the scratch folder in place.
    for (const std::wstring& strFile : FilesIn(strFolder)) DeleteFileW(strFile.c_str());
    RemoveDirectoryW(strFolder.c_str());
}
}

int wmain(int argc, wchar_t** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && std::wstring(argv[1]) == L"--list") {
        for (const FuzzTarget& target : FuzzTargets()) printf("%s\n", target.pszName);
        return 0;
    }
    if (!ParseOptions(argc, argv)) return Usage();
    const FuzzTarget& target = *g_options.pTarget;
    // Keeps Windows from showing an error box, which would hold up an unattended run.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandledException);
    ULONG nGuarantee = 64 * 1024;
    // Reserves stack for the exception filter, so that it can still save the input after a stack
    // overflow. It applies to the calling thread, which is the one that runs the targets.
    SetThreadStackGuarantee(&nGuarantee);
    signal(SIGABRT, OnAbort);
    _set_invalid_parameter_handler(OnInvalidParameter);
    std::set_terminate(OnTerminate);
    // GetCurrentThread gives a pseudo-handle that means whichever thread uses it, so the watchdog
    // would suspend itself. The duplicate is a real handle to this thread.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &g_hMainThread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    CloseHandle(CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr));

    // The seeds, each run once: a case kept from an earlier finding replays here.
    std::vector<std::string> corpus;
    size_t nSeeds = 0;
    for (const std::wstring& strFolder : g_options.corpora) {
        for (const std::wstring& strFile : FilesIn(strFolder)) {
            std::string bytes;
            if (!ReadWhole(strFile, bytes)) continue;
            if (bytes.size() > target.nMaxLength) bytes.resize(target.nMaxLength);
            // The result is not needed, since seeds join the corpus in any case. Their coverage
            // still goes into g_seen, so mutants must reach beyond it to be kept.
            RunOne(target, bytes);
            corpus.push_back(bytes);
            ++nSeeds;
        }
    }
    // Gives Mutate an entry to start from and to splice with when no seed was read.
    if (corpus.empty()) corpus.push_back(std::string());

    CRandom random(g_options.nSeed);
    const ULONGLONG nStart = GetTickCount64();
    unsigned long long nRuns = 0, nNew = 0;
    const bool bBounded = g_options.dSeconds > 0 || g_options.nRuns > 0;
    while (bBounded) {
        if (g_options.nRuns && nRuns >= g_options.nRuns) break;
        // The clock is read only before every 16th run, so the time limit can be passed by up to
        // 15 runs.
        if (g_options.dSeconds > 0 && (nRuns & 15) == 0 && (GetTickCount64() - nStart) / 1000.0 >= g_options.dSeconds) break;
        // A copy, because Mutate changes it while it may read the same corpus entry for a splice.
        std::string input = corpus[random.Below(corpus.size())];
        Mutate(input, corpus, target, random);
        ++nRuns;
        if (RunOne(target, input)) {
            corpus.push_back(input);
            Keep(input);
            ++nNew;
        }
    }
    const double dElapsed = (GetTickCount64() - nStart) / 1000.0;
    // Reached only when nothing was found. Finding ends the process earlier, so the scratch files
    // of that run stay behind.
    RemoveScratch();
    printf("fuzz %s: %zu seeds replayed, %llu runs in %.1f s (%.0f/s), seed %llu, %zu in the corpus (%llu new), "
           "%zu coverage points; no finding\n",
           target.pszName, nSeeds, nRuns, dElapsed, dElapsed > 0 ? nRuns / dElapsed : 0.0, g_options.nSeed, corpus.size(),
           nNew, CoveragePoints());
    return 0;
}
