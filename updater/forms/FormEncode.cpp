#include "FormEncode.h"
#include "FormLimits.h"
#include "PatchFormat.h"
#include "XzStream.h"
#include <bsdiff.h>
#include <new>

namespace {
void PutNumber(std::string& out, uint64_t n)
{
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

// The differ's streams gathered whole; they are compressed once complete.
struct GatheredStreams {
    bsdiff_stream stream;
    std::string parts[3];

    static int Write(bsdiff_stream* pStream, int nWhich, const void* pBuffer, size_t nSize)
    {
        GatheredStreams* pThis = static_cast<GatheredStreams*>(pStream->opaque);
        try {
            pThis->parts[nWhich].append(static_cast<const char*>(pBuffer), nSize);
            return 0;
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }
};

bool MakePatchOrThrow(const std::string& base, const std::string& result, std::string& patch)
{
    if (static_cast<int64_t>(base.size()) > kMaxPatchedFileBytes || static_cast<int64_t>(result.size()) > kMaxPatchedFileBytes)
        return false;
    GatheredStreams gathered;
    gathered.stream.opaque = &gathered;
    gathered.stream.write = &GatheredStreams::Write;
    // The differ reads both files only; its interface predates const.
    std::string baseCopy(base), resultCopy(result);
    if (bsdiff(reinterpret_cast<unsigned char*>(&baseCopy[0]), static_cast<int32_t>(base.size()),
               reinterpret_cast<unsigned char*>(&resultCopy[0]), static_cast<int32_t>(result.size()), &gathered.stream))
        return false;

    std::string compressed[3];
    for (int i = 0; i < 3; ++i) {
        if (!XzCompress(gathered.parts[i], kPatchDictionaryBytes, false, true, compressed[i])) return false;
    }
    patch.assign(kPatchMagic, sizeof kPatchMagic);
    PutNumber(patch, compressed[0].size());
    PutNumber(patch, compressed[1].size());
    PutNumber(patch, result.size());
    for (const std::string& part : compressed) patch += part;
    return true;
}
}

bool MakePatch(const std::string& base, const std::string& result, std::string& patch)
{
    // A large pair may not fit a 32-bit publisher's memory: no patch then.
    try {
        return MakePatchOrThrow(base, result, patch);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

uint64_t PatchMemory(size_t nBase, size_t nResult)
{
    // Copies of both (the differ's interface is not const), its two suffix
    // arrays of 64-bit offsets over the base, its streams, and one encoder
    // of a stream at a time.
    return 2ULL * nBase + 2ULL * nResult + 16ULL * (nBase + 1) + 2ULL * nResult +
           XzCompressMemory(nResult, kPatchDictionaryBytes);
}

uint64_t CompressedCopyMemory(size_t nFile)
{
    return XzCompressMemory(nFile, kCopyDictionaryBytes);
}

int CompressedCopyVariants()
{
    return XzVariantCount(true, false);
}

bool EncodeCompressedCopy(const std::string& file, std::string& copy, bool bParallel)
{
    // The branch filter helps program files and is kept only where it does.
    try {
        return XzCompress(file, kCopyDictionaryBytes, true, false, copy, bParallel);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
