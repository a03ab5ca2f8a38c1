// Forms as a hostile server would serve them: patches written from raw
// control entries, copies that decode far beyond their size, and the peak
// memory of the process.
#pragma once
#include "PatchFormat.h"
#include "XzStream.h"
#include <windows.h>
#include <psapi.h>
#include <lzma.h>
#include <cstdint>
#include <string>
#include <vector>

namespace hostileforms {

struct Entry {
    int64_t nDiff;
    int64_t nExtra;
    int64_t nSeek;
};

inline void PutNumber(std::string& out, uint64_t n)
{
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

// Magnitude and sign, as the differ writes its numbers.
inline void PutSigned(std::string& out, int64_t n)
{
    const uint64_t nMagnitude = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
    PutNumber(out, n < 0 ? nMagnitude | (1ULL << 63) : nMagnitude);
}

inline std::string Compressed(const std::string& stream)
{
    std::string out;
    XzCompress(stream, 1U << 20, false, false, out);
    return out;
}

// A patch of three streams compressed already, its header giving nResult.
inline std::string PatchOfStreams(const std::string& control, const std::string& diff, const std::string& extra,
                                  uint64_t nResult)
{
    std::string patch(kPatchMagic, sizeof kPatchMagic);
    PutNumber(patch, control.size());
    PutNumber(patch, diff.size());
    PutNumber(patch, nResult);
    return patch + control + diff + extra;
}

inline std::string ControlStream(const std::vector<Entry>& entries)
{
    std::string control;
    for (const Entry& entry : entries) {
        PutSigned(control, entry.nDiff);
        PutSigned(control, entry.nExtra);
        PutSigned(control, entry.nSeek);
    }
    return control;
}

// A patch whose header gives nResult bytes.
inline std::string HandMadePatch(const std::vector<Entry>& entries, const std::string& diff, const std::string& extra,
                                 uint64_t nResult)
{
    return PatchOfStreams(Compressed(ControlStream(entries)), Compressed(diff), Compressed(extra), nResult);
}

// A .xz copy of nBytes zeros, a few kilobytes for every hundred mebibytes.
inline std::string ZerosCopy(uint64_t nBytes)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&stream, 0, LZMA_CHECK_CRC32) != LZMA_OK) return std::string();
    const std::vector<uint8_t> zeros(1024 * 1024, 0);
    std::vector<uint8_t> out(64 * 1024);
    std::string copy;
    uint64_t nLeft = nBytes;
    lzma_ret nResult = LZMA_OK;
    while (nResult == LZMA_OK) {
        if (stream.avail_in == 0 && nLeft > 0) {
            stream.next_in = zeros.data();
            stream.avail_in = static_cast<size_t>(nLeft < zeros.size() ? nLeft : zeros.size());
            nLeft -= stream.avail_in;
        }
        stream.next_out = out.data();
        stream.avail_out = out.size();
        nResult = lzma_code(&stream, nLeft == 0 && stream.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
        copy.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    }
    lzma_end(&stream);
    return nResult == LZMA_STREAM_END ? copy : std::string();
}

inline size_t PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PeakWorkingSetSize : 0;
}

inline long long FileBytes(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

} // namespace hostileforms
