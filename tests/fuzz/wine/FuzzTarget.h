// A reader driven by the seeded mutation loop (FuzzDriver.cpp): a name, the
// longest input it is given, tokens the mutations may insert, and the call.
// A target ends the process (abort) when the reader breaks a promise of its
// header; anything else the loop catches is a crash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FuzzTarget {
    const char* pszName;
    size_t nMaxLength;
    std::vector<std::string> tokens;
    void (*pfnRun)(const std::string& input);
};

// Every target of this program, in the order --list shows them.
const std::vector<FuzzTarget>& FuzzTargets();

// A folder of this process's own for the files a target writes, made on
// first use and removed when the run ends.
const std::wstring& FuzzScratchFolder();

// Writes bytes to a file whole; aborts when it cannot (the run is then no
// test of the reader).
void WriteFuzzFile(const std::wstring& strPath, const std::string& bytes);

// Takes an input apart front to back: numbers and sized pieces, zeros (or
// nothing) once it runs out.
class CFuzzInput {
public:
    explicit CFuzzInput(const std::string& bytes) : m_bytes(bytes) {}

    uint8_t Byte() { return m_nAt < m_bytes.size() ? static_cast<uint8_t>(m_bytes[m_nAt++]) : 0; }
    uint64_t Number(int nBytes)
    {
        uint64_t n = 0;
        for (int i = 0; i < nBytes; ++i) n |= static_cast<uint64_t>(Byte()) << (8 * i);
        return n;
    }
    // A piece up to the next line feed (which is dropped), or the rest.
    std::string Line()
    {
        const size_t nEnd = m_bytes.find('\n', m_nAt);
        const size_t nStop = nEnd == std::string::npos ? m_bytes.size() : nEnd;
        std::string line = m_bytes.substr(m_nAt < m_bytes.size() ? m_nAt : m_bytes.size(), nStop - (m_nAt < nStop ? m_nAt : nStop));
        m_nAt = nEnd == std::string::npos ? m_bytes.size() : nEnd + 1;
        return line;
    }
    std::string Rest()
    {
        std::string rest = m_nAt < m_bytes.size() ? m_bytes.substr(m_nAt) : std::string();
        m_nAt = m_bytes.size();
        return rest;
    }

private:
    const std::string& m_bytes;
    size_t m_nAt = 0;
};

// The UTF-8 bytes as the wide text the product would read from them; any
// byte that is no UTF-8 comes through as its own code unit, so that every
// 16-bit unit can be reached.
std::wstring FuzzWide(const std::string& bytes);
