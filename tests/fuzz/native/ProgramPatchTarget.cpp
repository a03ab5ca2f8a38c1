// The patcher of program patches: a table of stretches and shared ranges
// (given raw, so that the fuzzer works on its entries, and compressed here),
// of the kind that maps names too with bit 2 of the mode byte,
// then, with bit 1 of the mode byte, a patch of today's kind taken as it is,
// or else one made here whose result is the rest of the input (so that the
// form is undone over bytes and tables the fuzzer chose).
#include "FuzzInput.h"
#include "PatchFormat.h"
#include <lzma.h>
#include <cstdint>
#include <cstdlib>

namespace {
const uint64_t kMaxDecoded = 1 << 16;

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
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const uint8_t nMode = input.Byte();
    const uint64_t nDecoded = input.Number(3) % (kMaxDecoded + 1);
    const std::string base = PatternBytes(static_cast<size_t>(input.Number(2)));
    const std::string table = input.Piece();
    const std::string packed = Compressed(table);
    std::string patch = (nMode & 4) ? std::string(kNamedProgramPatchMagic, sizeof kNamedProgramPatchMagic)
                                    : std::string(kProgramPatchMagic, sizeof kProgramPatchMagic);
    // Bit 0: the table's size told wrong.
    PutNumber(patch, (nMode & 1) ? table.size() + 1 : table.size());
    PutNumber(patch, packed.size());
    patch += packed;
    if (nMode & 2) {
        patch += input.Rest();
    } else {
        std::string extra = input.Rest();
        extra.resize(static_cast<size_t>(nDecoded), '\x90');
        std::string control;
        PutNumber(control, 0);
        PutNumber(control, nDecoded);
        PutNumber(control, 0);
        const std::string packedControl = Compressed(control), packedDiff = Compressed(""), packedExtra = Compressed(extra);
        patch.append(kPatchMagic, sizeof kPatchMagic);
        PutNumber(patch, packedControl.size());
        PutNumber(patch, packedDiff.size());
        PutNumber(patch, nDecoded);
        patch += packedControl + packedDiff + packedExtra;
    }
    std::string result, strProblem;
    if (ApplyPatch(base, patch, nDecoded, result, strProblem) && result.size() != nDecoded) abort();
    return 0;
}
