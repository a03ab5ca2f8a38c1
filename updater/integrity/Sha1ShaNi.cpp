// Engine on the processor's SHA instructions (SHA-NI), usable in 32-bit code.
#include "Sha1Engines.h"
#include <immintrin.h>

#define SHA1_NI_FUNCTION __attribute__((target("sha,sse4.1"))) void Sha1BlocksShaNi
#define SHA1_RNDS4(abcd, msg, f) _mm_sha1rnds4_epu32(abcd, msg, f)
#define SHA1_NEXTE(abcd, msg) _mm_sha1nexte_epu32(abcd, msg)
#define SHA1_MSG1(w0, w1) _mm_sha1msg1_epu32(w0, w1)
#define SHA1_MSG2(x, w3) _mm_sha1msg2_epu32(x, w3)
#include "Sha1ShaNiRounds.inc"
