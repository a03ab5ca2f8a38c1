// Times GetFileFingerprint inside one process, so that the start-up of the
// process is not counted: fingerprint_probe FILE [RUNS]. Prints the engine,
// then one line per run: milliseconds and the fingerprint.
#include "Fingerprint.h"
#include "Sha1.h"
#include <cstdio>
#include <cwchar>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        fwprintf(stderr, L"usage: fingerprint_probe FILE [RUNS]\n");
        return 2;
    }
    const int nRuns = argc > 2 ? _wtoi(argv[2]) : 1;
    static const char* const kEngines[] = { "portable", "ssse3", "avx2 and bmi", "sha instructions" };
    printf("engine %s\n", kEngines[CSha1::BestEngine()]);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < nRuns; ++i) {
        LARGE_INTEGER start, end;
        QueryPerformanceCounter(&start);
        const CString strFingerprint = GetFileFingerprint(argv[1]);
        QueryPerformanceCounter(&end);
        printf("%.1f %ls\n", 1000.0 * double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart),
               strFingerprint.GetString());
        fflush(stdout);
    }
    // With a third argument: each engine over 256 MiB in memory, no file.
    if (argc > 3) {
        std::vector<unsigned char> block(16000, 0x5A);
        for (int e = CSha1::EnginePortable; e <= CSha1::EngineShaNi; ++e) {
            if (!CSha1::IsEngineSupported(CSha1::Engine(e))) continue;
            CSha1 sha1{ CSha1::Engine(e) };
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            for (int i = 0; i < 16777; ++i) sha1.Update(block.data(), block.size());
            unsigned char digest[20];
            sha1.Final(digest);
            QueryPerformanceCounter(&end);
            printf("memory %s %.1f\n", kEngines[e], 1000.0 * double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
        }
    }
    return 0;
}
