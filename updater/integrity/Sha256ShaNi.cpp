// SHA-256 on the processor's SHA instructions, usable in 32-bit code. The
// state is kept as the two halves the instructions work on, ABEF and CDGH.
#include "Sha256.h"
#include <immintrin.h>

__attribute__((target("sha,sse4.1"))) void Sha256BlocksShaNi(uint32_t state[8], const uint8_t* pBlocks, size_t nBlocks)
{
    // Reverses the bytes within each 32-bit lane, since the message is big-endian: bytes 00 01 02
    // 03 become the word 0x00010203.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i* pConstants = reinterpret_cast<const __m128i*>(kSha256RoundConstants);
    __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);   // CDAB
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    // Lanes from high to low are now CDAB and EFGH. The alignment joins AB with EF, and the blend
    // joins CD with GH.
    __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);

    for (; nBlocks > 0; --nBlocks, pBlocks += CSha256::BlockSize) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        const __m128i* pIn = reinterpret_cast<const __m128i*>(pBlocks);
        __m128i msg[4];
        // Group g is rounds 4g..4g+3; msg[g % 4] holds its message words.
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4) msg[g] = _mm_shuffle_epi8(_mm_loadu_si128(pIn + g), byteSwap);
            __m128i words = _mm_add_epi32(msg[g % 4], _mm_loadu_si128(pConstants + g));
            // Two rounds use the low two words and return the new ABEF; the old ABEF becomes CDGH.
            // The variables thus swap roles here and swap back at the second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            if (g >= 3 && g <= 14) {
                __m128i& next = msg[(g + 1) % 4];
                // Adds w[t-7]: in group 3 this takes w[9] to w[12] for w[16] to w[19]. It needs
                // msg[(g + 3) % 4] unchanged, so it must precede the sha256msg1 step below.
                next = _mm_add_epi32(next, _mm_alignr_epi8(msg[g % 4], msg[(g + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, msg[g % 4]);
            }
            words = _mm_shuffle_epi32(words, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
            if (g >= 1 && g <= 12) msg[(g + 3) % 4] = _mm_sha256msg1_epu32(msg[(g + 3) % 4], msg[g % 4]);
        }
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }
    // Undoes the initial regrouping, so that state again holds a to h in memory order.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}
