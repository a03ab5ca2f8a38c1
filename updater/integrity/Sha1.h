// SHA-1 (FIPS 180-2) with four block engines: plain C, a vector message
// schedule with SSSE3 or with AVX2 and BMI, and the processor's SHA
// instructions. The fastest engine the processor supports is picked at run
// time.
#pragma once
#include "BlockFeed.h"
#include <cstddef>
#include <cstdint>

class CSha1 {
public:
    enum Engine { EnginePortable, EngineSsse3, EngineAvx2, EngineShaNi };
    enum { DigestSize = 20, BlockSize = 64 };

    CSha1();
    explicit CSha1(Engine engine);

    void Update(const void* pData, size_t nLength);
    // Pads, writes the 20 digest bytes and starts over.
    void Final(uint8_t digest[DigestSize]);
    // Starts over without a digest.
    void Reset();

    static bool IsEngineSupported(Engine engine);
    static Engine BestEngine();

private:
    typedef void (*BlockProc)(uint32_t state[5], const uint8_t* pBlocks, size_t nBlocks);
    static BlockProc BlockProcOf(Engine engine);

    BlockProc m_pfnBlocks;
    uint32_t m_state[5];
    BlockFeed<uint32_t*> m_feed;
};
