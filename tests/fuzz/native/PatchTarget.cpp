// The patcher: a patch against a base, as a list's form brings them.
// Mode byte, bit 0 clear: the input holds the three streams uncompressed
// (control, diff, extra), and a well-formed patch is made of them, so that
// the fuzzer works on the control entries themselves; set: the input is the
// patch's own bytes. Bit 1 makes the header's size disagree with the list's.
// Bit 2 spells the control numbers compactly: a byte below 0x80 picks one of
// the numbers at the edges of the arithmetic (the sizes, their negations,
// the ends of the ranges), any other is followed by the number's 8 bytes.
// The rest of the byte says after how many questions the stop comes.
#include "FuzzInput.h"
#include "PatchFormat.h"
#include <lzma.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {
const uint64_t kMaxDecoded = 1 << 20;


std::string Compressed(const std::string& raw)
{
    std::string out(lzma_stream_buffer_bound(raw.size()), '\0');
    size_t nOut = 0;
    if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const uint8_t*>(raw.data()), raw.size(),
                                reinterpret_cast<uint8_t*>(&out[0]), &nOut, out.size()) != LZMA_OK)
        abort();
    out.resize(nOut);
    return out;
}

void PutNumber(std::string& out, uint64_t n)
{
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

// A control number as the patch holds it: magnitude and sign bit.
void PutSigned(std::string& out, int64_t n)
{
    const uint64_t nMagnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    PutNumber(out, (nMagnitude & 0x7FFFFFFFFFFFFFFFULL) | (n < 0 ? 0x8000000000000000ULL : 0));
}

std::string CompactControl(const std::string& spelt, int64_t nBase, int64_t nDecoded)
{
    const int64_t kMax = INT64_MAX;
    const int64_t edges[] = { 0, 1, -1, 8, 16, nBase, -nBase, nDecoded, -nDecoded, nBase - 1, nDecoded - 1,
                              INT32_MAX, int64_t(INT32_MAX) + 1, kMax, -kMax, kMax - nBase, -(kMax - nBase),
                              int64_t(1) << 62, -(int64_t(1) << 62), int64_t(1) << 32, -(int64_t(1) << 32) };
    std::string control;
    for (size_t i = 0; i < spelt.size(); ++i) {
        const uint8_t nPick = static_cast<uint8_t>(spelt[i]);
        if (nPick < 0x80) {
            PutSigned(control, edges[nPick % (sizeof edges / sizeof *edges)]);
        } else {
            control += spelt.substr(i + 1, 8);
            i += 8;
        }
    }
    return control;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const uint8_t nMode = input.Byte();
    const uint64_t nDecoded = input.Number(3) % (kMaxDecoded + 1);
    const std::string base = PatternBytes(static_cast<size_t>(input.Number(2)));
    std::string patch;
    if (nMode & 1) {
        patch = input.Rest();
    } else {
        const std::string spelt = input.Piece();
        const std::string control = Compressed((nMode & 4) ? CompactControl(spelt, static_cast<int64_t>(base.size()),
                                                                             static_cast<int64_t>(nDecoded))
                                                           : spelt);
        const std::string diff = Compressed(input.Piece());
        const std::string extra = Compressed(input.Rest());
        patch.assign(kPatchMagic, sizeof kPatchMagic);
        PutNumber(patch, control.size());
        PutNumber(patch, diff.size());
        PutNumber(patch, (nMode & 2) ? nDecoded + 1 : nDecoded);
        patch += control + diff + extra;
    }
    // A stop that comes after a number of questions, or never.
    const unsigned nStopAfter = (nMode >> 3) ? (nMode >> 3) * 4u : ~0u;
    unsigned nAsked = 0;
    bool bStopped = false;
    const std::function<bool()> isStopped = [&] { return bStopped = ++nAsked > nStopAfter; };

    std::string result, strProblem;
    if (ApplyPatch(base, patch, nDecoded, result, strProblem, isStopped)) {
        // A patch is taken only whole, at the size the list gave it, and never once stopped.
        if (result.size() != nDecoded || bStopped) abort();
    }
    return 0;
}
