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
    const bool bAvx = (ecx & bit_OSXSAVE) && (ecx & bit_AVX) && OsSavesAvxState();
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
    m_nTotalBytes = 0;
    m_nPending = 0;
}

void CSha1::Update(const void* pData, size_t nLength)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    m_nTotalBytes += nLength;
    if (m_nPending > 0) {
        size_t nTake = BlockSize - m_nPending;
        if (nTake > nLength) nTake = nLength;
        memcpy(m_pending + m_nPending, p, nTake);
        m_nPending += nTake;
        p += nTake;
        nLength -= nTake;
        if (m_nPending < BlockSize) return;
        m_pfnBlocks(m_state, m_pending, 1);
        m_nPending = 0;
    }
    size_t nBlocks = nLength / BlockSize;
    if (nBlocks > 0) {
        m_pfnBlocks(m_state, p, nBlocks);
        p += nBlocks * BlockSize;
        nLength -= nBlocks * BlockSize;
    }
    memcpy(m_pending, p, nLength);
    m_nPending = nLength;
}

void CSha1::Final(uint8_t digest[DigestSize])
{
    const uint64_t nBits = m_nTotalBytes * 8;
    uint8_t padding[2 * BlockSize] = { 0x80 };
    // Pad to 56 bytes past a block boundary, then the length, big-endian.
    size_t nPad = (m_nPending < 56 ? 56 : 120) - m_nPending;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(nBits >> (56 - 8 * i));
    Update(padding, nPad);
    Update(length, sizeof(length));
    for (int i = 0; i < 5; ++i) {
        digest[4 * i + 0] = static_cast<uint8_t>(m_state[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(m_state[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(m_state[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(m_state[i]);
    }
    Reset();
}
