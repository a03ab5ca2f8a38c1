#include "PatchFormat.h"
#include "FormLimits.h"
#include "XzStream.h"
#include <cstring>
#include <new>

namespace {
// Bytes decoded between two questions to the stop, well inside its 0.5 s.
const uint64_t kStepBytes = 1024 * 1024;

uint64_t GetNumber(const std::string& in, size_t nAt)
{
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(in[nAt + static_cast<size_t>(i)]);
    return n;
}

// The magnitude has 63 bits, so every value and its negation fit.
int64_t GetSignedNumber(const uint8_t* p)
{
    uint64_t nMagnitude = 0;
    for (int i = 7; i >= 0; --i) nMagnitude = (nMagnitude << 8) | p[i];
    const bool bNegative = (nMagnitude >> 63) != 0;
    const int64_t n = static_cast<int64_t>(nMagnitude & 0x7FFFFFFFFFFFFFFFULL);
    return bNegative ? -n : n;
}

enum Stream { ControlStream, DiffStream, ExtraStream };

// Every position and length is unsigned and kept inside the base and the
// result before it is used: an entry is checked whole before any byte of
// it is written.
class CPatchApplier {
public:
    CPatchApplier(const std::string& base, std::string& result, const std::function<bool()>& isStopped,
                  std::string& strProblem)
        : m_base(base), m_result(result), m_isStopped(isStopped), m_strProblem(strProblem)
    {
    }

    bool Start(const uint8_t* pStreams, const uint64_t nSizes[3])
    {
        size_t nAt = 0;
        for (int i = 0; i < 3; ++i) {
            if (!m_decoders[i].Start(pStreams + nAt, static_cast<size_t>(nSizes[i]), kPatchStreamMemory))
                return Fail("the stream decoder cannot start");
            nAt += static_cast<size_t>(nSizes[i]);
        }
        return true;
    }

    bool Run()
    {
        const uint64_t nResult = m_result.size();
        uint64_t nMoving = 0, nStill = 0;
        while (m_nNew < nResult) {
            if (IsStopped()) return false;
            uint8_t entry[24];
            if (!m_decoders[ControlStream].Read(entry, sizeof entry)) return Corrupt("the control stream ends early");
            const int64_t nDiff = GetSignedNumber(entry);
            const int64_t nExtra = GetSignedNumber(entry + 8);
            const int64_t nSeek = GetSignedNumber(entry + 16);
            if (nDiff < 0 || nExtra < 0) return Fail("an entry has a negative length");
            const uint64_t nLeft = nResult - m_nNew;
            if (static_cast<uint64_t>(nDiff) > nLeft || static_cast<uint64_t>(nExtra) > nLeft - static_cast<uint64_t>(nDiff))
                return Fail("an entry runs past the patched file's size");
            if (static_cast<uint64_t>(nDiff) > m_base.size() - m_nOld) return Fail("an entry reaches past the base");
            // The differ writes entries that only move in the base: one
            // first when the result begins with a match, and short runs of
            // them between entries that add bytes. Never more of them than
            // of those (and the first), so the entries stay within twice
            // the result's size.
            const bool bMoves = nDiff > 0 || nExtra > 0;
            if (bMoves) ++nMoving;
            else if (nSeek == 0 || ++nStill > nMoving + 1) return Fail("an entry makes no progress");
            if (!AddDiff(static_cast<uint64_t>(nDiff)) || !CopyExtra(static_cast<uint64_t>(nExtra))) return false;
            if (!Seek(nSeek)) return false;
        }
        return true;
    }

private:
    bool Fail(const char* pszWhy)
    {
        m_strProblem = pszWhy;
        return false;
    }

    bool Corrupt(const char* pszWhy)
    {
        for (const CXzDecoder& decoder : m_decoders) {
            if (decoder.GetLastResult() != LZMA_MEMLIMIT_ERROR) continue;
            m_strProblem = "a stream of the patch needs more memory to decode than the bound allows";
            return false;
        }
        m_strProblem = std::string("the patch is corrupt: ") + pszWhy + " (stream status " +
                       std::to_string(static_cast<int>(m_decoders[0].GetLastResult())) + ", " +
                       std::to_string(static_cast<int>(m_decoders[1].GetLastResult())) + ", " +
                       std::to_string(static_cast<int>(m_decoders[2].GetLastResult())) + ")";
        return false;
    }

    bool IsStopped()
    {
        if (!m_isStopped || !m_isStopped()) return false;
        m_strProblem = "the download was stopped";
        return true;
    }

    // Diff bytes, each added to the base's byte at the same distance from
    // the base position (checked by the caller to lie inside the base).
    bool AddDiff(uint64_t nBytes)
    {
        while (nBytes > 0) {
            if (IsStopped()) return false;
            const size_t nStep = static_cast<size_t>(nBytes < kStepBytes ? nBytes : kStepBytes);
            uint8_t* pOut = reinterpret_cast<uint8_t*>(&m_result[static_cast<size_t>(m_nNew)]);
            if (!m_decoders[DiffStream].Read(pOut, nStep)) return Corrupt("the diff stream ends early");
            const uint8_t* pIn = reinterpret_cast<const uint8_t*>(m_base.data()) + m_nOld;
            for (size_t i = 0; i < nStep; ++i) pOut[i] = static_cast<uint8_t>(pOut[i] + pIn[i]);
            m_nNew += nStep;
            m_nOld += nStep;
            nBytes -= nStep;
        }
        return true;
    }

    bool CopyExtra(uint64_t nBytes)
    {
        while (nBytes > 0) {
            if (IsStopped()) return false;
            const size_t nStep = static_cast<size_t>(nBytes < kStepBytes ? nBytes : kStepBytes);
            if (!m_decoders[ExtraStream].Read(&m_result[static_cast<size_t>(m_nNew)], nStep))
                return Corrupt("the extra stream ends early");
            m_nNew += nStep;
            nBytes -= nStep;
        }
        return true;
    }

    // The base position stays inside the base, its end included.
    bool Seek(int64_t nSeek)
    {
        if (nSeek < 0) {
            const uint64_t nBack = static_cast<uint64_t>(-nSeek);
            if (nBack > m_nOld) return Fail("an entry moves before the base's start");
            m_nOld -= nBack;
            return true;
        }
        if (static_cast<uint64_t>(nSeek) > m_base.size() - m_nOld) return Fail("an entry moves past the base's end");
        m_nOld += static_cast<uint64_t>(nSeek);
        return true;
    }

    const std::string& m_base;
    std::string& m_result;
    const std::function<bool()>& m_isStopped;
    std::string& m_strProblem;
    CXzDecoder m_decoders[3];
    uint64_t m_nNew = 0;   // position in the result
    uint64_t m_nOld = 0;   // position in the base
};

bool ApplyPatchOrThrow(const std::string& base, const std::string& patch, uint64_t nDecodedSize, std::string& result,
                       std::string& strProblem, const std::function<bool()>& isStopped)
{
    if (patch.size() < kPatchHeaderBytes || memcmp(patch.data(), kPatchMagic, sizeof kPatchMagic) != 0) {
        strProblem = "not a patch";
        return false;
    }
    const uint64_t nControl = GetNumber(patch, 8);
    const uint64_t nDiff = GetNumber(patch, 16);
    const uint64_t nResult = GetNumber(patch, 24);
    const uint64_t nStreams = patch.size() - kPatchHeaderBytes;
    if (nControl > nStreams || nDiff > nStreams - nControl) {
        strProblem = "the patch's streams overrun it";
        return false;
    }
    if (nResult != nDecodedSize) {
        strProblem = "the patch gives " + std::to_string(nResult) + " bytes, the list " + std::to_string(nDecodedSize);
        return false;
    }
    if (nResult > static_cast<uint64_t>(kMaxPatchedFileBytes) || base.size() > static_cast<uint64_t>(kMaxPatchedFileBytes)) {
        strProblem = "the patched file would pass the memory bound";
        return false;
    }
    result.assign(static_cast<size_t>(nResult), '\0');
    CPatchApplier applier(base, result, isStopped, strProblem);
    const uint64_t nSizes[3] = { nControl, nDiff, nStreams - nControl - nDiff };
    return applier.Start(reinterpret_cast<const uint8_t*>(patch.data()) + kPatchHeaderBytes, nSizes) && applier.Run();
}
}

bool ApplyPatch(const std::string& base, const std::string& patch, uint64_t nDecodedSize, std::string& result,
                std::string& strProblem, const std::function<bool()>& isStopped)
{
    bool bApplied = false;
    try {
        bApplied = ApplyPatchOrThrow(base, patch, nDecodedSize, result, strProblem, isStopped);
    } catch (const std::bad_alloc&) {
        strProblem = "no memory for the patched file";
    }
    if (!bApplied) std::string().swap(result);
    return bApplied;
}
