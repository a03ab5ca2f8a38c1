// rename_loop_probe: the renames an installation makes, bare, in one process.
//   rename_loop_probe STAGING INSTALL BACKUP
// For every file under STAGING (its work folder "update" left out): the
// installed file of the same path is renamed into BACKUP (64 to a folder), then the staged file into its place. Prints "files=N seconds=S";
// exit code 0 when every rename worked.
#include "TestSupport.h"
#include <windows.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {
void Collect(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& files)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((root + relative + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = fd.cFileName;
        if (name == L"." || name == L".." || (relative.empty() && name == L"update")) continue;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Collect(root, relative + L"\\" + name, files);
        else files.push_back(relative + L"\\" + name);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: rename_loop_probe STAGING INSTALL BACKUP\n");
        return 2;
    }
    const std::wstring staging = argv[1], install = argv[2], backup = argv[3];
    std::vector<std::wstring> files;
    Collect(staging, L"", files);
    CreateDirectoryW(backup.c_str(), nullptr);
    bool bOk = true;
    const double dStart = testsupport::SecondsNow();
    for (size_t i = 0; i < files.size(); ++i) {
        const std::wstring installed = install + files[i];
        // 64 to a folder, as the installation keeps its backups.
        const std::wstring folder = backup + L"\\" + std::to_wstring(i / 64);
        if (i % 64 == 0) CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring aside = folder + L"\\" + std::to_wstring(i % 64);
        if (GetFileAttributesW(installed.c_str()) != INVALID_FILE_ATTRIBUTES)
            bOk = MoveFileExW(installed.c_str(), aside.c_str(), 0) && bOk;
        bOk = MoveFileExW((staging + files[i]).c_str(), installed.c_str(), MOVEFILE_REPLACE_EXISTING) && bOk;
    }
    std::printf("files=%u seconds=%.3f ok=%d\n", static_cast<unsigned>(files.size()), testsupport::SecondsNow() - dStart, bOk ? 1 : 0);
    return bOk ? 0 : 1;
}
