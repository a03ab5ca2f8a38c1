// Contents for the forms' tests: a program-like file and a later build of it
// (scattered small edits, a moved block, an inserted run), deterministic.
#pragma once
#include "AfxString.h"
#include <string>

namespace formsamples {

inline std::string ProgramBytes(size_t nCount, unsigned nSeed)
{
    // Mostly small numbers and repeats, as in machine code and tables.
    std::string bytes(nCount, '\0');
    unsigned n = nSeed;
    for (size_t i = 0; i < nCount; ++i) {
        n = n * 1103515245u + 12345u;
        const unsigned r = n >> 16;
        bytes[i] = (r % 4 == 0) ? static_cast<char>(r >> 8) : static_cast<char>(i % 64 < 32 ? 0x8B : (r & 0x0F));
    }
    return bytes;
}

// A later build: every 997th byte changed, a block moved and a run inserted.
inline std::string NextBuild(const std::string& base, unsigned nSeed)
{
    std::string next = base;
    for (size_t i = nSeed % 997; i < next.size(); i += 997) next[i] = static_cast<char>(next[i] + 1);
    if (next.size() > 4096) {
        const std::string block = next.substr(1024, 2048);
        next.erase(1024, 2048);
        next.insert(next.size() / 2, block);
    }
    next.insert(next.size() / 3, std::string(300, static_cast<char>('a' + nSeed % 26)));
    return next;
}

inline std::string Ascii(const CString& str)
{
    return std::string(str.Str().begin(), str.Str().end());
}

} // namespace formsamples
