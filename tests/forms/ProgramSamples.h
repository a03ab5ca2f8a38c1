// PE files for the program patches' tests: small functions that call each
// other, in a .text section, beside a .data section of import-like names.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace programsamples {
inline void Put(std::string& s, size_t nAt, uint64_t n, int nBytes)
{
    for (int i = 0; i < nBytes; ++i) s[nAt + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

// Code of nFunctions small functions, each calling a few others and
// branching within itself; nInsertAt adds one more function there.
inline std::string Code(int nFunctions, int nInsertAt, unsigned nSeed)
{
    std::vector<std::string> functions;
    for (int f = 0; f < nFunctions; ++f) {
        if (f == nInsertAt) functions.push_back(std::string(37, '\x90') + "\xC3");
        std::string body;
        unsigned n = f * 2654435761u + nSeed;
        for (int i = 0; i < 6; ++i) {
            n = n * 1103515245u + 12345u;
            body += "\x8B\x45";
            body += static_cast<char>(n >> 24);
            body += "\xE8????";   // call, patched below
            body += "\x0F\x84????";   // je, patched below
        }
        body += "\xC3";
        functions.push_back(body);
    }
    std::vector<size_t> starts;
    std::string code;
    for (const std::string& f : functions) {
        starts.push_back(code.size());
        code += f;
    }
    for (size_t f = 0; f < functions.size(); ++f) {
        for (size_t at = starts[f]; at < starts[f] + functions[f].size(); ++at) {
            if (code.compare(at, 5, "\xE8????") == 0) {
                const size_t target = starts[(f * 7 + at) % starts.size()];
                Put(code, at + 1, static_cast<uint32_t>(target - (at + 5)), 4);
            } else if (code.compare(at, 6, "\x0F\x84????") == 0) {
                Put(code, at + 2, static_cast<uint32_t>(starts[f] + 3 - (at + 6)), 4);
            }
        }
    }
    return code;
}

// A PE file: headers, .text (code) and .data (an import-like table), and
// after them nSymbols symbols and their string table (Symbols below).
inline std::string ProgramFile(bool b64, const std::string& code, const std::string& data,
                               const std::string& symbols = std::string(), size_t nSymbols = 0)
{
    const size_t nHeaders = 0x400, nAlign = 0x200;
    const auto aligned = [&](size_t n) { return (n + nAlign - 1) / nAlign * nAlign; };
    std::string file(nHeaders, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    Put(file, 0x3C, 0x80, 4);
    memcpy(&file[0x80], "PE\0\0", 4);
    Put(file, 0x84, b64 ? 0x8664 : 0x14C, 2);
    Put(file, 0x86, 2, 2);
    const size_t nOptional = b64 ? 0xF0 : 0xE0;
    Put(file, 0x94, nOptional, 2);
    Put(file, 0x98, b64 ? 0x20B : 0x10B, 2);
    const uint32_t nTextRva = 0x1000, nDataRva = 0x1000 + static_cast<uint32_t>((code.size() + 0xFFF) / 0x1000 * 0x1000);
    Put(file, 0x98 + 56, nDataRva + 0x1000 + data.size(), 4);
    const size_t nTable = 0x98 + nOptional;
    const auto section = [&](size_t nAt, const char* pszName, size_t nSize, uint32_t nRva, size_t nOffset, uint32_t nFlags) {
        memcpy(&file[nAt], pszName, strlen(pszName));
        Put(file, nAt + 8, nSize, 4);
        Put(file, nAt + 12, nRva, 4);
        Put(file, nAt + 16, aligned(nSize), 4);
        Put(file, nAt + 20, nOffset, 4);
        Put(file, nAt + 36, nFlags, 4);
    };
    section(nTable, ".text", code.size(), nTextRva, nHeaders, 0x60000020);
    section(nTable + 40, ".data", data.size(), nDataRva, nHeaders + aligned(code.size()), 0xC0000040);
    file += code + std::string(aligned(code.size()) - code.size(), '\0');
    file += data + std::string(aligned(data.size()) - data.size(), '\0');
    if (!symbols.empty()) {
        Put(file, 0x8C, file.size(), 4);
        Put(file, 0x90, nSymbols, 4);
        file += symbols;
    }
    return file;
}

// A symbol of .text (section 1): its name and its offset there.
struct Symbol {
    std::string name;
    size_t nValue;
};

// Symbol records of 18 bytes, then the string table of the names longer
// than 8 bytes, by offset from its start (its size field first).
inline std::string Symbols(const std::vector<Symbol>& symbols)
{
    std::string records, strings(4, '\0');
    for (const Symbol& symbol : symbols) {
        std::string record(18, '\0');
        if (symbol.name.size() <= 8) {
            memcpy(&record[0], symbol.name.data(), symbol.name.size());
        } else {
            Put(record, 4, strings.size(), 4);
            strings += symbol.name + '\0';
        }
        Put(record, 8, symbol.nValue, 4);
        Put(record, 12, 1, 2);
        record[16] = 2;
        records += record;
    }
    Put(strings, 0, strings.size(), 4);
    return records + strings;
}

// Code of nFunctions functions, every tenth of them rewritten and longer
// in the later build (bLater) by a different length each, and half the
// calls going to those; the functions' starts in starts.
inline std::string CallingCode(int nFunctions, bool bLater, std::vector<size_t>& starts)
{
    const auto rewritten = [](int f) { return f % 10 == 3; };
    std::vector<std::string> functions;
    for (int f = 0; f < nFunctions; ++f) {
        std::string body;
        unsigned n = f * 2654435761u + (rewritten(f) && bLater ? 12 : 11);
        for (int i = 0; i < 5; ++i) {
            n = n * 1103515245u + 12345u;
            body += "\x8B\x45";
            body += static_cast<char>(n >> 24);
            body += "\xE8????";
            body += "\x89\x45";
            body += static_cast<char>(n >> 16);
        }
        if (rewritten(f)) {
            const int nBytes = 200 + (bLater ? (f * 13) % 90 : 0);
            for (int i = 0; i < nBytes; ++i) body += static_cast<char>(((n = n * 1103515245u + 12345u) >> 24) | 1);
        }
        functions.push_back(body + "\xC3");
    }
    starts.clear();
    std::string code;
    for (const std::string& f : functions) {
        starts.push_back(code.size());
        code += f;
    }
    for (size_t f = 0; f < functions.size(); ++f) {
        int nCall = 0;
        for (size_t at = starts[f]; at + 5 <= starts[f] + functions[f].size(); ++at) {
            if (code.compare(at, 5, "\xE8????") != 0) continue;
            const size_t nTarget = (f * 7 + at) % starts.size();
            const size_t target = starts[nCall++ % 2 ? nTarget / 10 * 10 + 3 < starts.size() ? nTarget / 10 * 10 + 3 : 3 : nTarget];
            Put(code, at + 1, static_cast<uint32_t>(target - (at + 5)), 4);
        }
    }
    return code;
}

inline std::string Imports(const char* pszChanged)
{
    std::string data;
    const char* const names[] = { "KERNEL32.dll", "CreateFileW", "ReadFile", "CloseHandle" };
    for (int i = 0; i < 40; ++i) data += std::string(names[i % 4]) + char('A' + i % 26) + '\0';
    return data + pszChanged;
}
}

