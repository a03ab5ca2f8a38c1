// Every SHA-1 engine against the FIPS 180-2 vectors and against each other.
// The engine on the processor's SHA instructions is also run with those
// instructions computed in software (from their documented definitions),
// so its round and schedule logic is checked on processors without them.
#include "Sha1.h"
#include "Sha1Engines.h"
#include <gtest/gtest.h>
#include <immintrin.h>
#include <cstring>
#include <string>

// Runs each SHA-1 block function over known messages and compares the digests with published
// values and with the portable function. The four Soft helpers compute the SHA instructions lane
// by lane; the macros further down put them into the shared round code, which gives one more
// engine for the table. Digest pads a message and calls a block function directly, while the last
// test goes through CSha1 and its Update and Final. The macro here lets single functions use these
// vector instructions without enabling them for everything else.
#define SHA1_TEST_SIMD __attribute__((target("ssse3,sse4.1")))

namespace {
// Needs n from 1 to 31, since n = 0 would shift by 32, which is undefined. The callers use 1, 5
// and 30.
uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

struct Lanes { uint32_t w[4]; }; // w[0] is the lowest lane

SHA1_TEST_SIMD Lanes ToLanes(__m128i x)
{
    Lanes lanes;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.w), x);
    return lanes;
}

// Takes the highest lane first, the reverse of the index order in Lanes.
SHA1_TEST_SIMD __m128i FromLanes(uint32_t w3, uint32_t w2, uint32_t w1, uint32_t w0)
{
    return _mm_set_epi32(int(w3), int(w2), int(w1), int(w0));
}

// Does four rounds with a in the highest lane and the first message word in the highest lane of
// msg. f, from 0 to 3, picks both the constant and the function: choose for 0, majority for 2,
// parity for 1 and 3. e starts at 0 because the caller has already added it to the first message
// word.
SHA1_TEST_SIMD __m128i SoftRnds4(__m128i abcd, __m128i msg, int f)
{
    static const uint32_t k[4] = { 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u };
    const Lanes s = ToLanes(abcd), m = ToLanes(msg);
    uint32_t a = s.w[3], b = s.w[2], c = s.w[1], d = s.w[0], e = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t fn = f == 0 ? ((b & c) ^ (~b & d)) : f == 2 ? ((b & c) ^ (b & d) ^ (c & d)) : (b ^ c ^ d);
        const uint32_t t = Rol(a, 5) + fn + m.w[3 - i] + e + k[f];
        e = d;
        d = c;
        c = Rol(b, 30);
        b = a;
        a = t;
    }
    return FromLanes(a, b, c, d);
}

// After four rounds e equals the a from before them, rotated by 30, which is why SoftRnds4 need
// not return it. This adds that value to the first of the next four words, so abcd must be the
// state from before those rounds.
SHA1_TEST_SIMD __m128i SoftNexte(__m128i abcd, __m128i msg)
{
    const Lanes s = ToLanes(abcd), m = ToLanes(msg);
    return FromLanes(m.w[3] + Rol(s.w[3], 30), m.w[2], m.w[1], m.w[0]);
}

// With words 0 to 3 in x and 4 to 7 in y, highest lane first, this gives the first two terms of
// the schedule: 0^2, 1^3, 2^4 and 3^5.
SHA1_TEST_SIMD __m128i SoftMsg1(__m128i x, __m128i y)
{
    const Lanes a = ToLanes(x), b = ToLanes(y);
    return FromLanes(a.w[1] ^ a.w[3], a.w[0] ^ a.w[2], b.w[3] ^ a.w[1], b.w[2] ^ a.w[0]);
}

// x must already hold the XOR of the terms 16, 14 and 8 words back; y supplies the term 3 words
// back.
SHA1_TEST_SIMD __m128i SoftMsg2(__m128i x, __m128i y)
{
    const Lanes a = ToLanes(x), b = ToLanes(y);
    const uint32_t w16 = Rol(a.w[3] ^ b.w[2], 1);
    const uint32_t w17 = Rol(a.w[2] ^ b.w[1], 1);
    const uint32_t w18 = Rol(a.w[1] ^ b.w[0], 1);
    // The last word depends on w16 from this same call, so w16 has to be computed first.
    const uint32_t w19 = Rol(a.w[0] ^ w16, 1);
    return FromLanes(w16, w17, w18, w19);
}
}

// These macros must stand before the include, which expands the round code with them under a
// function name of its own.
#define SHA1_NI_FUNCTION SHA1_TEST_SIMD static void Sha1BlocksSoftShaNi
#define SHA1_RNDS4(abcd, msg, f) SoftRnds4(abcd, msg, f)
#define SHA1_NEXTE(abcd, msg) SoftNexte(abcd, msg)
#define SHA1_MSG1(w0, w1) SoftMsg1(w0, w1)
#define SHA1_MSG2(x, w3) SoftMsg2(x, w3)
#include "Sha1ShaNiRounds.inc"

namespace {
// Takes whole 64-byte blocks, counted in blocks and not bytes, and updates the state in place.
// Padding is the caller's work.
typedef void (*BlockProc)(uint32_t state[5], const uint8_t* pBlocks, size_t nBlocks);

struct Engine { const char* name; BlockProc pfnBlocks; bool bAvailable; };

std::vector<Engine> Engines()
{
    return {
        { "portable", Sha1BlocksPortable, true },
        { "ssse3", Sha1BlocksSsse3, CSha1::IsEngineSupported(CSha1::EngineSsse3) },
        { "avx2 and bmi", Sha1BlocksAvx2, CSha1::IsEngineSupported(CSha1::EngineAvx2) },
        { "sha instructions", Sha1BlocksShaNi, CSha1::IsEngineSupported(CSha1::EngineShaNi) },
        { "sha instructions in software", Sha1BlocksSoftShaNi, CSha1::IsEngineSupported(CSha1::EngineSsse3) },
    };
}

// A whole message through one engine, padded here independently of CSha1.
std::string Digest(BlockProc pfnBlocks, const std::string& message)
{
    uint32_t state[5] = { 0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u };
    // "abc" becomes 4 bytes, zeros fill it to 56, and the 8 length bytes make one block of 64. A
    // 56-byte message is already past that point, so it grows to 120 and then 128, two blocks.
    std::string padded = message + '\x80';
    while (padded.size() % 64 != 56) padded += '\0';
    const uint64_t nBits = uint64_t(message.size()) * 8;
    // The length is in bits, highest byte first.
    for (int i = 7; i >= 0; --i) padded += static_cast<char>(nBits >> (8 * i));
    pfnBlocks(state, reinterpret_cast<const uint8_t*>(padded.data()), padded.size() / 64);
    char szHex[41];
    // Each call writes eight digits and a zero that the next call overwrites, hence 41 characters
    // in all.
    for (int i = 0; i < 5; ++i) sprintf(szHex + 8 * i, "%08x", state[i]);
    return szHex;
}

std::string Hex(const uint8_t* p, size_t n)
{
    std::string text;
    char sz[3];
    for (size_t i = 0; i < n; ++i) {
        sprintf(sz, "%02x", p[i]);
        text += sz;
    }
    return text;
}
}

TEST(Sha1, EnginesMatchFipsVectors)
{
    struct Vector { std::string message; const char* digest; };
    const Vector vectors[] = {
        { "abc", "a9993e364706816aba3e25717850c26c9cd0d89d" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1" },
        { std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f" },
        { "", "da39a3ee5e6b4b0d3255bfef95601890afd80709" },
    };
    for (const Engine& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        // Calling an engine the processor lacks would end the program on an illegal instruction.
        if (!engine.bAvailable) {
            std::printf("note: this processor lacks the %s engine; it is not run here\n", engine.name);
            continue;
        }
        for (const Vector& v : vectors) EXPECT_EQ(v.digest, Digest(engine.pfnBlocks, v.message));
    }
}

TEST(Sha1, EnginesAgreeOnEveryLengthAndAlignment)
{
    std::string data(4096 + 64, '\0');
    uint32_t seed = 12345;
    for (char& ch : data) {
        seed = seed * 1103515245u + 12345u;
        // Takes the top byte, as the low bits of such a generator repeat after short periods.
        ch = static_cast<char>(seed >> 24);
    }
    for (const Engine& engine : Engines()) {
        if (!engine.bAvailable) continue;
        SCOPED_TRACE(engine.name);
        // 55 is the longest message whose padding fits in one block, and 119 the longest for two.
        for (size_t nLength : { 0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4096u }) {
            for (size_t nOffset : { 0u, 1u, 3u }) {
                const std::string message = data.substr(nOffset, nLength);
                ASSERT_EQ(Digest(Sha1BlocksPortable, message), Digest(engine.pfnBlocks, message))
                    << "length " << nLength << ", offset " << nOffset;
            }
        }
    }
}

TEST(Sha1, StreamingInPiecesEqualsOneShot)
{
    const std::string message(1000, 'q');
    const CSha1::Engine engines[] = { CSha1::EnginePortable, CSha1::EngineSsse3, CSha1::EngineAvx2, CSha1::EngineShaNi };
    for (CSha1::Engine e : engines) {
        uint8_t whole[20], pieces[20];
        CSha1 one(e);
        one.Update(message.data(), message.size());
        one.Final(whole);
        CSha1 many(e);
        // Steps grow 1, 3, 7, 15 and so on. After 502 bytes the next step is 511, so the last
        // piece is cut to 498. nDone must advance before nStep changes.
        for (size_t nDone = 0, nStep = 1; nDone < message.size(); nDone += nStep, nStep = nStep * 2 + 1)
            many.Update(message.data() + nDone, std::min(nStep, message.size() - nDone));
        many.Final(pieces);
        EXPECT_EQ(Hex(whole, 20), Hex(pieces, 20));
        EXPECT_EQ(Digest(Sha1BlocksPortable, message), Hex(whole, 20));
        // Final starts over.
        one.Update("abc", 3);
        one.Final(whole);
        EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", Hex(whole, 20));
    }
}
