/*
 * Computes SHA-1 over data that arrives in pieces, with the block function held as a pointer so
 * that one object can run on different processor instructions. The constructor settles that
 * pointer from the cached processor features. Update and Final then pass the chaining state and
 * the pointer to m_feed. Final ends with a reset, so one object can hash several messages in turn.
 */
#include "Sha1.h"
#include "Sha1Engines.h"
#include <cpuid.h>
#include <cstring>

namespace {
const uint32_t kInitialState[5] = { 0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u };

struct CpuFeatures {
    bool bSsse3 = false;
    bool bSse41 = false;
    bool bSha = false;
    bool bAvx2Bmi = false;
};

// The vector registers' upper halves are saved by the system (XSAVE).
bool OsSavesAvxState()
{
    // Register 0 holds the enabled state components; mask 6 covers the SSE and AVX bits, and both
    // must be set. A value of 7 passes, while 3 gives 2 and fails.
    unsigned int nLow = 0, nHigh = 0;
    __asm__ volatile("xgetbv" : "=a"(nLow), "=d"(nHigh) : "c"(0));
    return (nLow & 6) == 6;
}

CpuFeatures DetectCpu()
{
    CpuFeatures features;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
    features.bSsse3 = (ecx & bit_SSSE3) != 0;
    features.bSse41 = (ecx & bit_SSE4_1) != 0;
    // The order matters: xgetbv is an invalid instruction unless OSXSAVE is set, so that bit is
    // tested before the call.
    const bool bAvx = (ecx & bit_OSXSAVE) && (ecx & bit_AVX) && OsSavesAvxState();
    // __cpuid_count does not check the leaf itself, so the highest supported leaf is asked first.
    if (__get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        features.bSha = (ebx & bit_SHA) != 0;
        features.bAvx2Bmi = bAvx && (ebx & bit_AVX2) && (ebx & bit_BMI) && (ebx & bit_BMI2);
    }
    return features;
}

const CpuFeatures& Cpu()
{
    static const CpuFeatures features = DetectCpu();
    return features;
}
}

CSha1::CSha1() : CSha1(BestEngine()) {}

// An engine the processor lacks is replaced by the portable one, so m_pfnBlocks never leads to
// instructions it cannot execute.
CSha1::CSha1(Engine engine)
    : m_pfnBlocks(BlockProcOf(IsEngineSupported(engine) ? engine : EnginePortable))
{
    Reset();
}

bool CSha1::IsEngineSupported(Engine engine)
{
    switch (engine) {
    case EnginePortable: return true;
    case EngineSsse3: return Cpu().bSsse3;
    case EngineAvx2: return Cpu().bAvx2Bmi;
    case EngineShaNi: return Cpu().bSha && Cpu().bSsse3 && Cpu().bSse41;
    }
    return false;
}

CSha1::Engine CSha1::BestEngine()
{
    if (IsEngineSupported(EngineShaNi)) return EngineShaNi;
    if (IsEngineSupported(EngineAvx2)) return EngineAvx2;
    if (IsEngineSupported(EngineSsse3)) return EngineSsse3;
    return EnginePortable;
}

CSha1::BlockProc CSha1::BlockProcOf(Engine engine)
{
    switch (engine) {
    case EngineShaNi: return Sha1BlocksShaNi;
    case EngineAvx2: return Sha1BlocksAvx2;
    case EngineSsse3: return Sha1BlocksSsse3;
    default: return Sha1BlocksPortable;
    }
}

void CSha1::Reset()
{
    memcpy(m_state, kInitialState, sizeof(m_state));
    m_feed.Reset();
}

void CSha1::Update(const void* pData, size_t nLength)
{
    m_feed.Update(m_state, m_pfnBlocks, pData, nLength);
}

void CSha1::Final(uint8_t digest[DigestSize])
{
    m_feed.Finish(m_state, m_pfnBlocks);
    // Reset overwrites m_state, so the digest is written first.
    BlockFeed<uint32_t*>::WriteWords(m_state, 5, digest);
    Reset();
}
