// A small program that calls the settings accessors as its arguments say and
// writes what they return, one line each, to probe-out.txt beside itself.
// Each run is a fresh process, so the per-process caches start empty.
//   read KEY DEFAULT | write KEY VALUE | url | version | folder | settings | staging
#include "Settings.h"
#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv)
{
    std::wstring out;
    for (int i = 1; i < argc; ++i) {
        std::wstring op = argv[i];
        if (op == L"read" && i + 2 < argc) {
            out += ReadSetting(argv[i + 1], argv[i + 2]).GetString();
            i += 2;
        } else if (op == L"write" && i + 2 < argc) {
            WriteSetting(argv[i + 1], argv[i + 2]);
            out += L"written";
            i += 2;
        } else if (op == L"url") {
            out += GetUpdateURL().GetString();
        } else if (op == L"version") {
            out += GetInstalledVersion().GetString();
        } else if (op == L"folder") {
            out += GetModuleFolder().GetString();
        } else if (op == L"settings") {
            out += GetSettingsPath().GetString();
        } else if (op == L"staging") {
            out += GetUpdateFolder().GetString();
        } else {
            out += L"?";
        }
        out += L"\n";
    }
    std::wstring path = GetModuleFolder().GetString() + std::wstring(L"\\probe-out.txt");
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return 1;
    int n = WideCharToMultiByte(CP_UTF8, 0, out.c_str(), static_cast<int>(out.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, out.c_str(), static_cast<int>(out.size()), &utf8[0], n, nullptr, nullptr);
    fwrite(utf8.data(), 1, utf8.size(), f);
    fclose(f);
    return 0;
}
