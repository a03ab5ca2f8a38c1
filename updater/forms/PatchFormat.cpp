#include "PatchFormat.h"
#include "FormLimits.h"
#include "XzStream.h"
#include <bsdiff.h>
#include <cstring>
#include <new>

namespace {
uint64_t GetNumber(const std::string& in, size_t nAt)
{
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(in[nAt + static_cast<size_t>(i)]);
    return n;
}

struct DecodedStreams {
    bspatch_stream stream;
    CXzDecoder decoders[3];

    static int Read(bspatch_stream* pStream, int nWhich, void* pBuffer, size_t nSize)
    {
        DecodedStreams* pThis = static_cast<DecodedStreams*>(pStream->opaque);
        return pThis->decoders[nWhich].Read(pBuffer, nSize) ? 0 : -1;
    }
};
}

bool ApplyPatch(const std::string& base, const std::string& patch, std::string& result, CString& strProblem)
{
    if (patch.size() < kPatchHeaderBytes || memcmp(patch.data(), kPatchMagic, sizeof kPatchMagic) != 0) {
        strProblem = L"not a patch";
        return false;
    }
    const uint64_t nControl = GetNumber(patch, 8);
    const uint64_t nDiff = GetNumber(patch, 16);
    const uint64_t nResult = GetNumber(patch, 24);
    const uint64_t nStreams = patch.size() - kPatchHeaderBytes;
    if (nControl > nStreams || nDiff > nStreams - nControl) {
        strProblem = L"the patch's streams overrun it";
        return false;
    }
    if (nResult > static_cast<uint64_t>(kMaxPatchedFileBytes) || static_cast<int64_t>(base.size()) > kMaxPatchedFileBytes) {
        strProblem = L"the patched file would pass the memory bound";
        return false;
    }
    try {
        result.assign(static_cast<size_t>(nResult), '\0');
    } catch (const std::bad_alloc&) {
        strProblem = L"no memory for the patched file";
        return false;
    }

    DecodedStreams decoded;
    decoded.stream.opaque = &decoded;
    decoded.stream.read = &DecodedStreams::Read;
    const uint8_t* pStreams = reinterpret_cast<const uint8_t*>(patch.data()) + kPatchHeaderBytes;
    const size_t nSizes[3] = { static_cast<size_t>(nControl), static_cast<size_t>(nDiff),
                               static_cast<size_t>(nStreams - nControl - nDiff) };
    size_t nAt = 0;
    for (int i = 0; i < 3; ++i) {
        if (!decoded.decoders[i].Start(pStreams + nAt, nSizes[i], kPatchStreamMemory)) {
            strProblem = L"the stream decoder cannot start";
            return false;
        }
        nAt += nSizes[i];
    }
    if (bspatch(reinterpret_cast<const unsigned char*>(base.data()), static_cast<int64_t>(base.size()),
                reinterpret_cast<unsigned char*>(&result[0]), static_cast<int64_t>(nResult), &decoded.stream)) {
        strProblem.Format(L"the patch is corrupt (stream status %d, %d, %d)", decoded.decoders[0].GetLastResult(),
                          decoded.decoders[1].GetLastResult(), decoded.decoders[2].GetLastResult());
        return false;
    }
    return true;
}
