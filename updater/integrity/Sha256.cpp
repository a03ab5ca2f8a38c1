/*
 * Computes SHA-256 over data that arrives in pieces, and holds the portable block function and the
 * round constants. The constructor picks a block function once; Update and Final pass it to m_feed
 * together with the chaining state. Both block functions take the same state layout, so the rest
 * of the class does not depend on the choice.
 */
#include "Sha256.h"
#include "Sha1.h"
#include <cstring>

namespace {
const uint32_t kInitialState[8] = { 0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                    0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u };

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
}

// Shared with the SHA instruction engine, which loads four constants at a time, so order and
// contiguity matter. The extern declaration in the header gives this const array external linkage.
const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

void Sha256BlocksPortable(uint32_t state[8], const uint8_t* pBlocks, size_t nBlocks)
{
    for (; nBlocks > 0; --nBlocks, pBlocks += CSha256::BlockSize) {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t) {
            const uint8_t* p = pBlocks + 4 * t;
            w[t] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        }
        // Extends the 16 message words to 64: w[16] is w[0] + s0 of w[1] + w[9] + s1 of w[14],
        // modulo 2^32.
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            // t1 and t2 are both computed from the old a to h before the shift. In the shift, e
            // takes d + t1 before d is overwritten by c; another order would mix old and new
            // values.
            const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                                kSha256RoundConstants[t] + w[t];
            const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The working variables are added to the state instead of replacing it; the sum is the
        // input of the next block.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

CSha256::CSha256() : CSha256(IsEngineSupported(EngineShaNi) ? EngineShaNi : EnginePortable) {}

// The SHA engine is used only when it is both asked for and supported; any other case gets the
// portable function.
CSha256::CSha256(Engine engine)
    : m_pfnBlocks(engine == EngineShaNi && IsEngineSupported(EngineShaNi) ? Sha256BlocksShaNi : Sha256BlocksPortable)
{
    Reset();
}

// The SHA-1 check also demands SSSE3 and SSE4.1, which the vector engine needs for its byte
// shuffles, alignments and blends.
bool CSha256::IsEngineSupported(Engine engine)
{
    // The processor's SHA extensions bring the SHA-1 and SHA-256 instructions together.
    return engine == EnginePortable || CSha1::IsEngineSupported(CSha1::EngineShaNi);
}

void CSha256::Reset()
{
    memcpy(m_state, kInitialState, sizeof(m_state));
    m_feed.Reset();
}

void CSha256::Update(const void* pData, size_t nLength)
{
    m_feed.Update(m_state, m_pfnBlocks, pData, nLength);
}

void CSha256::Final(uint8_t digest[DigestSize])
{
    m_feed.Finish(m_state, m_pfnBlocks);
    // Eight words of four bytes fill the 32-byte digest; this must come before Reset restores the
    // initial state.
    BlockFeed<uint32_t*>::WriteWords(m_state, 8, digest);
    Reset();
}
