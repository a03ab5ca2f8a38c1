// The plain engine: any x86 (or other) processor.
#include "Sha1Engines.h"

namespace {
// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t LoadBigEndian(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
}

void Sha1BlocksPortable(uint32_t state[5], const uint8_t* pBlocks, size_t nBlocks)
{
    for (; nBlocks > 0; --nBlocks, pBlocks += 64) {
        uint32_t w[80];
        for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian(pBlocks + 4 * t);
        // Each word depends on earlier ones, so the loop must run upwards: w[16] comes from w[13],
        // w[8], w[2] and w[0].
        for (int t = 16; t < 80; ++t) w[t] = Rol(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

        uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) { f = (b & c) | (~b & d); k = 0x5A827999u; }
            else if (t < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1u; }
            else if (t < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDCu; }
            else { f = b ^ c ^ d; k = 0xCA62C1D6u; }
            // The sum wraps modulo 2^32, as the algorithm requires. It is taken before the shifts
            // below because they overwrite e, d and b.
            uint32_t temp = Rol(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = Rol(b, 30);
            b = a;
            a = temp;
        }
        // Adding the block's result to the old state chains it to the next block.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
    }
}
