// Times VerifyListSignature inside one process, so that the start-up of the
// process is not counted: signature_probe LIST SIGNATURE KEY-FILE [RUNS].
// Prints one line per run: milliseconds and the outcome (0 is valid).
#include "ListSignature.h"
#include <cstdio>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4) {
        fwprintf(stderr, L"usage: signature_probe LIST SIGNATURE KEY-FILE [RUNS]\n");
        return 2;
    }
    std::ifstream keyFile(argv[3]);
    std::string key;
    std::getline(keyFile, key);
    const int nRuns = argc > 4 ? _wtoi(argv[4]) : 1;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < nRuns; ++i) {
        LARGE_INTEGER start, end;
        CString strProblem;
        QueryPerformanceCounter(&start);
        const ListSignatureResult result =
            VerifyListSignature(argv[1], argv[2], { CString(std::wstring(key.begin(), key.end())) }, strProblem);
        QueryPerformanceCounter(&end);
        printf("%.1f %d\n", 1000.0 * double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart),
               static_cast<int>(result));
        fflush(stdout);
    }
    return 0;
}
