// The reader of multipart/byteranges answers: a few asked ranges and a
// resource length from the input's head, then a body fed in slices of
// changing size. Whatever the body, a part is begun only for a range asked
// and not yet received, is handed at most that range's bytes, and ends
// before the next begins. The header readers get the same bytes as text.
#include "FuzzInput.h"
#include "MultipartReader.h"
#include <cstdlib>

namespace {
struct CheckedParts : CMultipartReader::IParts {
    const std::vector<ByteSpan>& spans;
    std::vector<char> begun;
    bool bOpen = false;
    size_t nSpan = 0;
    uint64_t nBytes = 0;

    explicit CheckedParts(const std::vector<ByteSpan>& asked) : spans(asked), begun(asked.size(), 0) {}

    bool BeginPart(size_t n) override
    {
        if (bOpen || n >= spans.size() || begun[n]) abort();
        begun[n] = 1;
        bOpen = true;
        nSpan = n;
        nBytes = 0;
        return true;
    }
    bool PartBytes(const uint8_t*, size_t nSize) override
    {
        if (!bOpen) abort();
        nBytes += nSize;
        if (nBytes > spans[nSpan].nLast - spans[nSpan].nFirst + 1) abort();
        return true;
    }
    bool EndPart() override
    {
        if (!bOpen || nBytes != spans[nSpan].nLast - spans[nSpan].nFirst + 1) abort();
        bOpen = false;
        return true;
    }
};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    CFuzzInput input(pData, nSize);
    const uint64_t nTotal = 1 + input.Number(2);
    std::vector<ByteSpan> spans;
    uint64_t nNext = 0;
    const int nSpans = 1 + input.Byte() % 8;
    for (int i = 0; i < nSpans && nNext < nTotal; ++i) {
        const uint64_t nFirst = nNext + input.Byte() % 64;
        const uint64_t nLast = nFirst + input.Byte() % 64;
        if (nLast >= nTotal) break;
        spans.push_back({ nFirst, nLast });
        nNext = nLast + 1;
    }
    const std::string boundary = input.Bytes(1 + input.Byte() % 12);
    const uint8_t nSliceSeed = input.Byte();
    const std::string body = input.Rest();

    std::string parsed;
    ReadByteRangesBoundary(body, parsed);
    uint64_t nFirst = 0, nLast = 0, nWhole = 0;
    if (ParseByteContentRange(body, nFirst, nLast, nWhole) && (nFirst > nLast || nLast >= nWhole)) abort();

    CheckedParts parts(spans);
    CMultipartReader reader(boundary, spans, nTotal, parts);
    size_t nSlice = 1 + nSliceSeed % 17;
    bool bFed = true;
    for (size_t nAt = 0; nAt < body.size() && bFed; nAt += nSlice) {
        const size_t n = std::min(nSlice, body.size() - nAt);
        bFed = reader.Feed(reinterpret_cast<const uint8_t*>(body.data()) + nAt, n);
        nSlice = 1 + (nSlice * 7 + 3) % 31;
    }
    if (reader.IsComplete() && (parts.bOpen || reader.PartsDone() == 0)) abort();
    return 0;
}
