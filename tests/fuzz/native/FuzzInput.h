// Takes a fuzzer's input apart front to back: numbers and sized pieces,
// zeros (or nothing) once it runs out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class CFuzzInput {
public:
    CFuzzInput(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}

    uint64_t Number(int nBytes)
    {
        uint64_t n = 0;
        for (int i = 0; i < nBytes; ++i) n |= static_cast<uint64_t>(Byte()) << (8 * i);
        return n;
    }
    uint8_t Byte() { return m_nAt < m_nSize ? m_pData[m_nAt++] : 0; }
    // A piece of the length given by the next two bytes (held to what is left).
    std::string Piece() { return Bytes(static_cast<size_t>(Number(2))); }
    std::string Bytes(size_t nWanted)
    {
        const size_t n = nWanted < m_nSize - m_nAt ? nWanted : m_nSize - m_nAt;
        std::string bytes(reinterpret_cast<const char*>(m_pData + m_nAt), n);
        m_nAt += n;
        return bytes;
    }
    std::string Rest() { return Bytes(m_nSize - m_nAt); }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nAt = 0;
};

// A base file of n bytes that is not all one value.
inline std::string PatternBytes(size_t n)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + 7) ^ (i >> 8));
    return bytes;
}
