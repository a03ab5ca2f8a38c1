// What SHA-1 and SHA-256 share around their block functions: bytes gathered
// into 64-byte blocks through one pending block, and the final padding (a
// one bit, zeros, the message length in bits, big-endian).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

template <class State>
struct BlockFeed {
    typedef void (*BlockProc)(State state, const uint8_t* pBlocks, size_t nBlocks);
    enum { BlockSize = 64 };

    uint64_t nTotalBytes = 0;
    uint8_t pending[BlockSize];
    size_t nPending = 0;

    void Reset()
    {
        nTotalBytes = 0;
        nPending = 0;
    }

    void Update(State state, BlockProc pfnBlocks, const void* pData, size_t nLength)
    {
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        nTotalBytes += nLength;
        if (nPending > 0) {
            const size_t nTake = nLength < BlockSize - nPending ? nLength : BlockSize - nPending;
            memcpy(pending + nPending, p, nTake);
            nPending += nTake;
            p += nTake;
            nLength -= nTake;
            if (nPending < BlockSize) return;
            pfnBlocks(state, pending, 1);
            nPending = 0;
        }
        const size_t nWhole = nLength / BlockSize;
        if (nWhole > 0) pfnBlocks(state, p, nWhole);
        memcpy(pending, p + nWhole * BlockSize, nLength - nWhole * BlockSize);
        nPending = nLength - nWhole * BlockSize;
    }

    // Pads and feeds the last block(s); the state then holds the digest.
    void Finish(State state, BlockProc pfnBlocks)
    {
        const uint64_t nBits = nTotalBytes * 8;
        uint8_t padding[2 * BlockSize] = { 0x80 };
        const size_t nPad = (nPending < 56 ? 56 : 120) - nPending;
        for (int i = 0; i < 8; ++i) padding[nPad + i] = static_cast<uint8_t>(nBits >> (56 - 8 * i));
        Update(state, pfnBlocks, padding, nPad + 8);
    }

    // The state's words, each big-endian.
    static void WriteWords(const uint32_t* pWords, int nWords, uint8_t* pDigest)
    {
        for (int i = 0; i < nWords; ++i) {
            pDigest[4 * i + 0] = static_cast<uint8_t>(pWords[i] >> 24);
            pDigest[4 * i + 1] = static_cast<uint8_t>(pWords[i] >> 16);
            pDigest[4 * i + 2] = static_cast<uint8_t>(pWords[i] >> 8);
            pDigest[4 * i + 3] = static_cast<uint8_t>(pWords[i]);
        }
    }
};
