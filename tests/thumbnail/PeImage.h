// The import and export tables of a PE file (32 or 64 bits), read from the
// file itself rather than through the loader.
#pragma once
#include <windows.h>
#include <map>
#include <string>
#include <vector>

namespace thumbtest {

struct PeImage {
    bool bLoaded = false;
    WORD wMachine = 0;
    // Imported names per library, library names as the file spells them.
    std::map<std::string, std::vector<std::string>> imports;
    // Exported names with their ordinals.
    std::map<std::string, WORD> exports;

    static PeImage Read(const std::wstring& path);
};

} // namespace thumbtest
