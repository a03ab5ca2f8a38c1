// The .xz decoder as the forms use it: a whole stream started at once (the
// patch's streams) or fed piece by piece (a compressed copy as it arrives),
// read in pieces of varying sizes. The decoded bytes are held to a bound, as
// a caller holds them to the form's size.
#include "FuzzInput.h"
#include "XzStream.h"
#include <cstdlib>
#include <vector>

namespace {
const size_t kMaxDecodedBytes = 8u << 20;
const uint64_t kMemoryLimits[4] = { 1u << 20, 24u << 20, 80u << 20, 1 };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const uint8_t nMode = input.Byte();
    const uint8_t nFeedStep = input.Byte();
    const uint8_t nReadStep = input.Byte();
    const std::string stream = input.Rest();
    const uint8_t* pStream = reinterpret_cast<const uint8_t*>(stream.data());

    CXzDecoder decoder;
    const bool bFed = nMode & 1;
    if (!decoder.Start(pStream, bFed ? 0 : stream.size(), kMemoryLimits[(nMode >> 1) & 3])) return 0;
    size_t nFedTo = 0;
    if (bFed) {
        // The first piece; an empty one would mark the end at once.
        const size_t nPiece = stream.size() < 1u + nFeedStep ? stream.size() : 1u + nFeedStep;
        decoder.Feed(pStream, nPiece);
        nFedTo = nPiece;
    }
    std::vector<uint8_t> buffer(1 + 255 * 64);
    size_t nTotal = 0;
    for (unsigned nRound = 0; nTotal < kMaxDecodedBytes && !decoder.IsEnded(); ++nRound) {
        if (bFed && decoder.NeedsInput()) {
            const size_t nLeft = stream.size() - nFedTo;
            const size_t nPiece = nLeft < 1u + nFeedStep ? nLeft : 1u + nFeedStep;
            decoder.Feed(pStream + nFedTo, nPiece);
            nFedTo += nPiece;
        }
        const size_t nWanted = 1 + ((nReadStep + nRound) % 256) * 64;
        size_t nRead = 0;
        if (nMode & 8) {
            if (!decoder.Read(buffer.data(), nWanted)) break;
            nRead = nWanted;
        } else {
            if (!decoder.ReadSome(buffer.data(), nWanted, nRead)) break;
            if (nRead > nWanted) abort();
            // Less than asked only at the end, or when a fed decoder waits for input.
            if (nRead < nWanted && !decoder.IsEnded() && !(bFed && decoder.NeedsInput())) abort();
            if (nRead == 0 && !decoder.IsEnded() && bFed && nFedTo == stream.size() && decoder.NeedsInput()) {
                // All fed, nothing more comes: the end of input is an empty feed.
                decoder.Feed(nullptr, 0);
            }
        }
        nTotal += nRead;
    }
    return 0;
}
