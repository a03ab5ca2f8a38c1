// SHA-256 (FIPS 180-4) with two block engines: plain C and the processor's
// SHA instructions, picked at run time.
#pragma once
#include "BlockFeed.h"
#include <cstddef>
#include <cstdint>

class CSha256 {
public:
    enum Engine { EnginePortable, EngineShaNi };
    enum { DigestSize = 32, BlockSize = 64 };

    CSha256();
    explicit CSha256(Engine engine);

    void Update(const void* pData, size_t nLength);
    // Pads, writes the 32 digest bytes and starts over.
    void Final(uint8_t digest[DigestSize]);
    void Reset();

    static bool IsEngineSupported(Engine engine);

private:
    typedef void (*BlockProc)(uint32_t state[8], const uint8_t* pBlocks, size_t nBlocks);

    BlockProc m_pfnBlocks;
    uint32_t m_state[8];
    BlockFeed<uint32_t*> m_feed;
};

void Sha256BlocksPortable(uint32_t state[8], const uint8_t* pBlocks, size_t nBlocks);
void Sha256BlocksShaNi(uint32_t state[8], const uint8_t* pBlocks, size_t nBlocks);
extern const uint32_t kSha256RoundConstants[64];
