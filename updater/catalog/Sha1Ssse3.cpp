// SSSE3 engine: the message schedule (W + K) is computed four words at a
// time in vector registers; the rounds stay scalar.
#include "Sha1Engines.h"
#include <immintrin.h>

// Turns SSSE3 on for the marked functions alone, so the caller must know that the processor has it
// before calling in.
#define SHA1_SSSE3 __attribute__((target("ssse3")))

namespace {
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

SHA1_SSSE3 inline __m128i Rol1(__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 1), _mm_srli_epi32(x, 31)); }
SHA1_SSSE3 inline __m128i Rol2(__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 2), _mm_srli_epi32(x, 30)); }

// W + K for the 80 rounds of one block.
SHA1_SSSE3 void Schedule(const uint8_t* pBlock, uint32_t wk[80])
{
    // Reverses the bytes within each 32-bit word, since SHA-1 reads its words big-endian: bytes 01
    // 02 03 04 become 0x01020304.
    const __m128i byteSwap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    const __m128i k[4] = { _mm_set1_epi32(0x5A827999), _mm_set1_epi32(0x6ED9EBA1),
                           _mm_set1_epi32(int(0x8F1BBCDCu)), _mm_set1_epi32(int(0xCA62C1D6u)) };
    __m128i v[20];
    for (int i = 0; i < 4; ++i)
        v[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pBlock) + i), byteSwap);
    // W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]); the lane needing W[t]
    // of the same vector is fixed up afterwards.
    for (int i = 4; i < 8; ++i) {
        // For i = 4 the operands are W[0..3], W[2..5], W[8..11] and W[13..15] with a zero in the
        // top lane, where W[16] is not known yet.
        __m128i x = _mm_xor_si128(_mm_xor_si128(v[i - 4], _mm_alignr_epi8(v[i - 3], v[i - 4], 8)),
                                  _mm_xor_si128(v[i - 2], _mm_srli_si128(v[i - 1], 4)));
        // Lane 0 already yields W[16] = rol1(x0). W[19] still lacks rol1(W[16]), which is
        // rol2(x0), so x0 is moved to lane 3 and rotated by two.
        v[i] = _mm_xor_si128(Rol1(x), Rol2(_mm_slli_si128(x, 12)));
    }
    // From round 32 on, W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]).
    for (int i = 8; i < 20; ++i) {
        // For i = 8 the operands are W[26..29], W[16..19], W[4..7] and W[0..3]. The nearest word
        // is six back, so no lane depends on its own vector and no fix-up is needed.
        __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_alignr_epi8(v[i - 1], v[i - 2], 8), v[i - 4]),
                                  _mm_xor_si128(v[i - 7], v[i - 8]));
        v[i] = Rol2(x);
    }
    // Five vectors hold 20 rounds, so i / 5 picks the constant of each group. The aligned store
    // needs wk on a 16-byte boundary.
    for (int i = 0; i < 20; ++i)
        _mm_store_si128(reinterpret_cast<__m128i*>(wk) + i, _mm_add_epi32(v[i], k[i / 5]));
}
}

// Changes only e and b; the callers rotate the names instead of moving the five values. f is
// evaluated before b is rotated, and wk comes from the enclosing function.
#define SHA1_ROUND(a, b, c, d, e, f, t) \
    e += Rol(a, 5) + (f) + wk[t];       \
    b = Rol(b, 30);

// Takes the bit of c where b is 1 and the bit of d where b is 0.
#define SHA1_F1(b, c, d) (((c) ^ (d)) & (b)) ^ (d)
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// The majority of the three bits.
#define SHA1_F3(b, c, d) (((b) & (c)) | (((b) | (c)) & (d)))

// After five rounds each name is back in its first place, so these groups can follow one another
// unchanged.
#define SHA1_FIVE(F, t)                   \
    SHA1_ROUND(a, b, c, d, e, F(b, c, d), t + 0) \
    SHA1_ROUND(e, a, b, c, d, F(a, b, c), t + 1) \
    SHA1_ROUND(d, e, a, b, c, F(e, a, b), t + 2) \
    SHA1_ROUND(c, d, e, a, b, F(d, e, a), t + 3) \
    SHA1_ROUND(b, c, d, e, a, F(c, d, e), t + 4)

// Adds whole 64-byte blocks to the running state; padding is left to the caller, and zero blocks
// leave the state as it was.
SHA1_SSSE3 void Sha1BlocksSsse3(uint32_t state[5], const uint8_t* pBlocks, size_t nBlocks)
{
    alignas(16) uint32_t wk[80];
    for (; nBlocks > 0; --nBlocks, pBlocks += 64) {
        Schedule(pBlocks, wk);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        SHA1_FIVE(SHA1_F1, 0) SHA1_FIVE(SHA1_F1, 5) SHA1_FIVE(SHA1_F1, 10) SHA1_FIVE(SHA1_F1, 15)
        SHA1_FIVE(SHA1_F2, 20) SHA1_FIVE(SHA1_F2, 25) SHA1_FIVE(SHA1_F2, 30) SHA1_FIVE(SHA1_F2, 35)
        SHA1_FIVE(SHA1_F3, 40) SHA1_FIVE(SHA1_F3, 45) SHA1_FIVE(SHA1_F3, 50) SHA1_FIVE(SHA1_F3, 55)
        SHA1_FIVE(SHA1_F2, 60) SHA1_FIVE(SHA1_F2, 65) SHA1_FIVE(SHA1_F2, 70) SHA1_FIVE(SHA1_F2, 75)
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}
