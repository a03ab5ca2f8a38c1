/*
 * Rebuilds a file in memory from a base and a patch. ApplyPatch tells the kinds apart by their
 * first eight bytes. A plain patch is a header and three compressed streams: CPatchApplier takes
 * entries from the control stream and fills the result from the base plus the diff stream, and
 * from the extra stream. A program patch puts a packed table in front of such a patch; the table
 * is read and checked first, the inner patch is applied, and the result is then converted in
 * place. A failure leaves a reason in strProblem and an empty result.
 */
#include "PatchFormat.h"
#include "FormLimits.h"
#include "ProgramForm.h"
#include "XzStream.h"
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {
// Bytes decoded between two questions to the stop, well inside its 0.5 s.
const uint64_t kStepBytes = 1024 * 1024;

// Three signed numbers of 8 bytes: how many diff bytes, how many extra bytes, and how far to move
// in the base afterwards.
const size_t kControlEntryBytes = 24;
// A transposed control stream is held whole: 16 MiB, some 700 000 entries,
// beside the two other streams' decoders, within the three decoders' bound.
const size_t kMaxTransposedControlBytes = 16 * 1024 * 1024;

// Two numbers of 8 bytes and one of 4, as ReadStretches takes them.
const uint64_t kStretchEntryBytes = 20;
const uint64_t kRangeEntryBytes = 12;
// The 60 is the table's fixed part in ReadProgramTable: five numbers of 8 bytes and five counts of
// 4. The lists follow at their largest: three of stretches, one of section addresses and one of
// ranges. A field added to the table must be added here too.
const uint64_t kMaxProgramTableBytes = 60 + 3 * kMaxCodeStretches * kStretchEntryBytes + kMaxCodeStretches * 4 +
                                       kMaxSharedRanges * kRangeEntryBytes;
// A table of the named kind holds a second list of ranges.
const uint64_t kMaxNamedTableBytes = kMaxProgramTableBytes + 4 + kMaxSharedRanges * kRangeEntryBytes;

// Lowest byte first: the bytes 01 02 followed by six zeros give 0x0201, which is 513.
uint64_t GetNumber(const uint8_t* p)
{
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | p[i];
    return n;
}

// The magnitude has 63 bits, so every value and its negation fit.
int64_t GetSignedNumber(const uint8_t* p)
{
    uint64_t nMagnitude = 0;
    for (int i = 7; i >= 0; --i) nMagnitude = (nMagnitude << 8) | p[i];
    // The top bit is a sign beside a plain magnitude, not two's complement: 05, six zeros and 80
    // mean -5.
    const bool bNegative = (nMagnitude >> 63) != 0;
    const int64_t n = static_cast<int64_t>(nMagnitude & 0x7FFFFFFFFFFFFFFFULL);
    return bNegative ? -n : n;
}

// The order in which the streams lie in the patch; the values also index nSizes and m_decoders.
enum Stream { ControlStream, DiffStream, ExtraStream };

// Every position and length is unsigned and kept inside the base and the
// result before it is used: an entry is checked whole before any byte of
// it is written.
class CPatchApplier {
public:
    // The result must already have its final size, because Run takes that size as its goal and
    // writes in place. The arguments are held by reference and must outlive the applier.
    CPatchApplier(const std::string& base, std::string& result, const std::function<bool()>& isStopped,
                  std::string& strProblem)
        : m_base(base), m_result(result), m_isStopped(isStopped), m_strProblem(strProblem)
    {
    }

    // With bTransposed the control stream holds the entries' first bytes,
    // then all their second bytes, and so on: it is decoded whole first.
    bool Start(const uint8_t* pStreams, const uint64_t nSizes[3], bool bTransposed)
    {
        // The streams lie back to back. ApplyDiffPatch has checked that their sizes add up to what
        // follows the header, so nAt stays inside the patch.
        size_t nAt = 0;
        for (int i = 0; i < 3; ++i) {
            if (i == ControlStream && bTransposed) {
                // Read through a decoder of its own, which is gone before the other two start;
                // m_decoders[ControlStream] then stays unused.
                if (!ReadTransposed(pStreams + nAt, static_cast<size_t>(nSizes[i]))) return false;
            } else if (!m_decoders[i].Start(pStreams + nAt, static_cast<size_t>(nSizes[i]), kPatchStreamMemory)) {
                return Fail("the stream decoder cannot start");
            }
            nAt += static_cast<size_t>(nSizes[i]);
        }
        return true;
    }

    // Works entry by entry until the result is full. With a base of 100 bytes and a result of 60,
    // the entry (40, 10, -20) fills 40 bytes from the base's start and 10 extra ones, then moves
    // the base position from 40 back to 20; the entry (10, 0, 0) fills the last 10 from there. An
    // empty result reads no entry.
    bool Run()
    {
        const uint64_t nResult = m_result.size();
        uint64_t nMoving = 0, nStill = 0;
        while (m_nNew < nResult) {
            if (IsStopped()) return false;
            uint8_t entry[kControlEntryBytes];
            if (!ReadEntry(entry)) return false;
            const int64_t nDiff = GetSignedNumber(entry);
            const int64_t nExtra = GetSignedNumber(entry + 8);
            const int64_t nSeek = GetSignedNumber(entry + 16);
            if (nDiff < 0 || nExtra < 0) return Fail("an entry has a negative length");
            const uint64_t nLeft = nResult - m_nNew;
            // The second comparison is reached only when nDiff fits, so its subtraction cannot
            // wrap. With 50 bytes left, 40 and 10 pass, while 40 and 11 are refused.
            if (static_cast<uint64_t>(nDiff) > nLeft || static_cast<uint64_t>(nExtra) > nLeft - static_cast<uint64_t>(nDiff))
                return Fail("an entry runs past the patched file's size");
            // m_nOld never exceeds the base's size, which Seek and this test keep true, so the
            // difference cannot wrap.
            if (static_cast<uint64_t>(nDiff) > m_base.size() - m_nOld) return Fail("an entry reaches past the base");
            // The differ writes entries that only move in the base: one
            // first when the result begins with a match, and short runs of
            // them between entries that add bytes. Never more of them than
            // of those (and the first), so the entries stay within twice
            // the result's size.
            const bool bMoves = nDiff > 0 || nExtra > 0;
            // Before any entry has added bytes, one that only seeks passes and a second is
            // refused; after one that added bytes, two in all may pass. Without this limit a small
            // patch could keep the loop busy without filling the result.
            if (bMoves) ++nMoving;
            else if (nSeek == 0 || ++nStill > nMoving + 1) return Fail("an entry makes no progress");
            if (!AddDiff(static_cast<uint64_t>(nDiff)) || !CopyExtra(static_cast<uint64_t>(nExtra))) return false;
            // The move counts from the position AddDiff has reached, not from where the entry
            // began, so it must come last.
            if (!Seek(nSeek)) return false;
        }
        return true;
    }

private:
    // Decodes the whole control stream, then turns its planes back into entries that ReadEntry can
    // hand out one after another.
    bool ReadTransposed(const uint8_t* pStream, size_t nStream)
    {
        CXzDecoder decoder;
        if (!decoder.Start(pStream, nStream, kPatchStreamMemory)) return Fail("the stream decoder cannot start");
        std::string planes;
        size_t nRead = 0;
        do {
            if (IsStopped()) return false;
            const size_t nHave = planes.size();
            // Asked before the buffer grows: a stream that has filled the bound and still has not
            // ended is refused.
            if (nHave >= kMaxTransposedControlBytes) return Fail("the control stream passes its bound");
            const size_t nStep = std::min<size_t>(kStepBytes, kMaxTransposedControlBytes - nHave);
            planes.resize(nHave + nStep);
            if (!decoder.ReadSome(&planes[nHave], nStep, nRead)) {
                m_strProblem = decoder.GetLastResult() == LZMA_MEMLIMIT_ERROR
                                   ? "a stream of the patch needs more memory to decode than the bound allows"
                                   : "the patch is corrupt: the control stream does not decode";
                return false;
            }
            // ReadSome may deliver less than was asked for; cutting off the rest lets the next
            // round append directly behind the decoded bytes.
            planes.resize(nHave + nRead);
        } while (!decoder.IsEnded());
        // Each plane holds one byte of every entry, so a length that is no multiple of 24 could
        // not be split into equal planes.
        if (planes.size() % kControlEntryBytes != 0) return Fail("the control stream ends inside an entry");
        const size_t nEntries = planes.size() / kControlEntryBytes;
        m_control.resize(planes.size());
        for (size_t k = 0; k < kControlEntryBytes; ++k) {
            // With two entries the planes take 48 bytes: planes[0] and planes[1] are the first
            // bytes of both, planes[2] becomes m_control[1] and planes[3] becomes m_control[25].
            for (size_t e = 0; e < nEntries; ++e) m_control[e * kControlEntryBytes + k] = planes[k * nEntries + e];
        }
        m_bControlInMemory = true;
        return true;
    }

    bool ReadEntry(uint8_t* pEntry)
    {
        if (!m_bControlInMemory) {
            if (m_decoders[ControlStream].Read(pEntry, kControlEntryBytes)) return true;
            return Corrupt("the control stream ends early");
        }
        // m_nControlAt moves in whole entries and never passes the size, so the difference cannot
        // wrap.
        if (m_control.size() - m_nControlAt < kControlEntryBytes) return Fail("the patch is corrupt: the control stream ends early");
        memcpy(pEntry, m_control.data() + m_nControlAt, kControlEntryBytes);
        m_nControlAt += kControlEntryBytes;
        return true;
    }

    bool Fail(const char* pszWhy)
    {
        m_strProblem = pszWhy;
        return false;
    }

    // Words the failure of a stream read. A decoder that hit its memory limit is reported first,
    // whichever stream it serves, since the patch itself may then be intact; otherwise the status
    // of all three is given. Returns false so that callers can return it directly.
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

    // An empty function means the work cannot be stopped. The reason is set here, so callers only
    // return false.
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
            // A stretch of 2.5 MiB goes in steps of 1, 1 and 0.5 MiB, with the stop asked before
            // each.
            const size_t nStep = static_cast<size_t>(nBytes < kStepBytes ? nBytes : kStepBytes);
            uint8_t* pOut = reinterpret_cast<uint8_t*>(&m_result[static_cast<size_t>(m_nNew)]);
            // The diff bytes are decoded straight into the result and the base is added on top,
            // which needs no buffer of its own.
            if (!m_decoders[DiffStream].Read(pOut, nStep)) return Corrupt("the diff stream ends early");
            const uint8_t* pIn = reinterpret_cast<const uint8_t*>(m_base.data()) + m_nOld;
            // The sum wraps at 256 by design: a base byte 0xF0 and a diff byte 0x20 give 0x10.
            for (size_t i = 0; i < nStep; ++i) pOut[i] = static_cast<uint8_t>(pOut[i] + pIn[i]);
            m_nNew += nStep;
            m_nOld += nStep;
            nBytes -= nStep;
        }
        return true;
    }

    // Extra bytes have no counterpart in the base, so only the result's position moves.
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
            // Negating is sound for every value GetSignedNumber returns, as its magnitude has at
            // most 63 bits.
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
    // One for each value of Stream, all three alive together during Run.
    CXzDecoder m_decoders[3];
    std::string m_control;   // the entries, when decoded whole
    size_t m_nControlAt = 0;
    bool m_bControlInMemory = false;
    uint64_t m_nNew = 0;   // position in the result
    uint64_t m_nOld = 0;   // position in the base
};

// Checks the header, sizes the result and runs the applier. After the magic come the control
// stream's size at byte 8, the diff stream's at 16 and the result's at 24; the extra stream is
// whatever remains.
bool ApplyDiffPatch(const std::string& base, const uint8_t* pPatch, uint64_t nPatch, uint64_t nDecodedSize,
                    std::string& result, std::string& strProblem, const std::function<bool()>& isStopped,
                    bool bTransposed = false)
{
    // The length comes first, since the comparison and the header reads below rely on it.
    if (nPatch < kPatchHeaderBytes || memcmp(pPatch, kPatchMagic, sizeof kPatchMagic) != 0) {
        strProblem = "not a patch";
        return false;
    }
    const uint64_t nControl = GetNumber(pPatch + 8);
    const uint64_t nDiff = GetNumber(pPatch + 16);
    const uint64_t nResult = GetNumber(pPatch + 24);
    const uint64_t nStreams = nPatch - kPatchHeaderBytes;
    // Compared by subtraction because the sum of two 64-bit sizes could wrap. With 100 bytes of
    // streams and 60 of control, 40 of diff pass and leave an empty extra stream, while 41 are
    // refused.
    if (nControl > nStreams || nDiff > nStreams - nControl) {
        strProblem = "the patch's streams overrun it";
        return false;
    }
    // The size in the patch must be the one the caller expects, and within the bound below, before
    // anything is allocated from it.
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
    return applier.Start(pPatch + kPatchHeaderBytes, nSizes, bTransposed) && applier.Run();
}

bool Refuse(std::string& strProblem, const char* pszWhy)
{
    strProblem = pszWhy;
    return false;
}

uint32_t GetNumber32(const uint8_t* p)
{
    // The casts keep the shifts unsigned; a top byte of 0x80 or more shifted by 24 would not fit
    // an int.
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Fields of a program patch's table, each checked to lie inside it.
class CTableReader {
public:
    // Points into the table without copying it, so the table must outlive the reader.
    explicit CTableReader(const std::string& table) : m_p(reinterpret_cast<const uint8_t*>(table.data())), m_nLeft(table.size()) {}
    // Divides instead of multiplying, so a huge count cannot overflow: with 45 bytes left, two
    // stretches of 20 fit and three do not. The test for zero keeps the division valid.
    bool Has(uint64_t nCount, uint64_t nBytes) const { return nBytes == 0 || nCount <= m_nLeft / nBytes; }
    uint32_t Number32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t Number64() { return Take(8); }
    bool IsEnd() const { return m_nLeft == 0; }
    bool IsShort() const { return m_bShort; }

private:
    // Takes 4 or 8 bytes. A read past the end gives 0 and sets m_bShort for good, which lets
    // ReadProgramTable read its fields in a row and ask once at the end.
    uint64_t Take(uint64_t nBytes)
    {
        if (m_nLeft < nBytes) {
            m_bShort = true;
            return 0;
        }
        const uint64_t n = nBytes == 8 ? GetNumber(m_p) : GetNumber32(m_p);
        m_p += nBytes;
        m_nLeft -= nBytes;
        return n;
    }
    const uint8_t* m_p;
    uint64_t m_nLeft;
    bool m_bShort = false;
};

bool ReadStretches(CTableReader& reader, std::vector<CodeStretch>& stretches, std::string& strProblem)
{
    const uint64_t nCount = reader.Number32();
    // Checked before the loop, so the list's growth is bounded and no read inside it can come up
    // short.
    if (nCount > kMaxCodeStretches || !reader.Has(nCount, kStretchEntryBytes))
        return Refuse(strProblem, "the program table's stretches overrun it");
    for (uint64_t i = 0; i < nCount; ++i) {
        CodeStretch stretch;
        stretch.nOffset = reader.Number64();
        stretch.nBytes = reader.Number64();
        stretch.nRva = reader.Number32();
        stretches.push_back(stretch);
    }
    return true;
}

// Shared ranges, each range's start given after the previous range's end
// and its old start as the shift from its new one (both modulo 2^32,
// checked by the map).
bool ReadRanges(CTableReader& reader, std::vector<SharedRange>& ranges, std::string& strProblem)
{
    const uint64_t nRanges = reader.Number32();
    if (nRanges > kMaxSharedRanges || !reader.Has(nRanges, kRangeEntryBytes))
        return Refuse(strProblem, "the program table's ranges overrun it");
    uint32_t nEnd = 0;
    for (uint64_t i = 0; i < nRanges; ++i) {
        SharedRange range;
        // If the first range has the fields 100, 2^32 - 20 and 50, it starts at 100, its old start
        // is 80 and it ends at 150; a first field of 10 in the next range then means 160.
        range.nNew = nEnd + reader.Number32();
        range.nOld = range.nNew + reader.Number32();
        range.nBytes = reader.Number32();
        nEnd = range.nNew + range.nBytes;
        ranges.push_back(range);
    }
    return true;
}

// The table of a program patch: its code stretches; the shared ranges; the
// image base and the relocation table's file range; the sections; the
// symbols' offset and count and the sections' addresses by number; the
// unwinding tables, as the stretches; with pNames (the named kind), the
// string tables' ranges.
bool ReadProgramTable(const std::string& table, uint64_t nDecodedSize, ProgramShape& shape,
                      std::vector<SharedRange>& ranges, std::vector<SharedRange>* pNames, std::string& strProblem)
{
    CTableReader reader(table);
    // The table stores no offsets, so the order of these reads is its layout and must match what
    // the publisher writes.
    if (!ReadStretches(reader, shape.code, strProblem) || !ReadRanges(reader, ranges, strProblem)) return false;
    shape.nImageBase = reader.Number64();
    shape.nPointerTableOffset = reader.Number64();
    shape.nPointerTableBytes = reader.Number64();
    if (!ReadStretches(reader, shape.sections, strProblem)) return false;
    shape.nSymbolOffset = reader.Number64();
    shape.nSymbols = reader.Number64();
    const uint64_t nSections = reader.Number32();
    if (nSections > kMaxCodeStretches || !reader.Has(nSections, 4)) return Refuse(strProblem, "the program table's sections overrun it");
    for (uint64_t i = 0; i < nSections; ++i) shape.sectionRvas.push_back(reader.Number32());
    if (!ReadStretches(reader, shape.unwinding, strProblem)) return false;
    // For the older kind the table has to end before this list; bytes left over are refused below.
    if (pNames && !ReadRanges(reader, *pNames, strProblem)) return false;
    // Covers both directions: a field that ran past the end, and bytes that no field took.
    if (reader.IsShort() || !reader.IsEnd()) return Refuse(strProblem, "the program table is not as long as its fields");
    // The shape is tested against the result's size here, before FromProgramForm works with it.
    return IsShapeSound(shape, nDecodedSize, strProblem);
}

// A patch of the program form: the table, then a patch whose result is the
// later build in that form; bNamed for the kind whose table maps the
// symbols' names too.
bool ApplyProgramPatch(const std::string& base, const std::string& patch, bool bNamed, uint64_t nDecodedSize,
                       std::string& result, std::string& strProblem, const std::function<bool()>& isStopped)
{
    const uint8_t* pPatch = reinterpret_cast<const uint8_t*>(patch.data());
    const uint64_t nPatch = patch.size();
    if (nPatch < kProgramHeaderBytes) return Refuse(strProblem, "not a patch");
    const uint64_t nTableBytes = GetNumber(pPatch + 8);
    const uint64_t nPackedBytes = GetNumber(pPatch + 16);
    // Both sizes come from the patch: the first is bounded before the table is allocated, the
    // second before it is used as an offset.
    if (nTableBytes > (bNamed ? kMaxNamedTableBytes : kMaxProgramTableBytes) || nPackedBytes > nPatch - kProgramHeaderBytes)
        return Refuse(strProblem, "the program table is too large or overruns the patch");
    ProgramShape shape;
    std::vector<SharedRange> ranges, names;
    CAddressMap map, nameMap;
    {
        // The inner scope lets go of the table and its decoder before the inner patch starts
        // decoders of its own.
        std::string table(static_cast<size_t>(nTableBytes), '\0');
        CXzDecoder decoder;
        if (!decoder.Start(pPatch + kProgramHeaderBytes, static_cast<size_t>(nPackedBytes), kPatchStreamMemory))
            return Refuse(strProblem, "the stream decoder cannot start");
        // Reading exactly the stated size and then asking for the end refuses a table that is
        // shorter or longer than the header says.
        if (!decoder.Read(&table[0], table.size()) || !decoder.IsEnded())
            return Refuse(strProblem, "the patch is corrupt: the program table is not what its size says");
        // For the older kind names stays empty, and nameMap is built from nothing and not passed
        // on.
        if (!ReadProgramTable(table, nDecodedSize, shape, ranges, bNamed ? &names : nullptr, strProblem) ||
            !map.Build(ranges, strProblem) || !nameMap.Build(names, strProblem))
            return false;
    }
    const uint64_t nInnerAt = kProgramHeaderBytes + nPackedBytes;
    // The named kind is also the one whose inner control stream is transposed, hence bNamed as the
    // last argument. The inner patch must begin with kPatchMagic, so program patches cannot be
    // nested.
    if (!ApplyDiffPatch(base, pPatch + nInnerAt, nPatch - nInnerAt, nDecodedSize, result, strProblem, isStopped, bNamed))
        return false;
    // The last chance to stop, as the conversion below is not given isStopped.
    if (isStopped && isStopped()) return Refuse(strProblem, "the download was stopped");
    FromProgramForm(result, shape, map, bNamed ? &nameMap : nullptr);
    return true;
}

bool ApplyPatchOrThrow(const std::string& base, const std::string& patch, uint64_t nDecodedSize, std::string& result,
                       std::string& strProblem, const std::function<bool()>& isStopped)
{
    // The size is tested first so that a patch of fewer than eight bytes is not read past its end.
    const auto starts = [&](const char (&magic)[8]) { return patch.size() >= sizeof magic && memcmp(patch.data(), magic, sizeof magic) == 0; };
    if (starts(kProgramPatchMagic) || starts(kNamedProgramPatchMagic))
        return ApplyProgramPatch(base, patch, starts(kNamedProgramPatchMagic), nDecodedSize, result, strProblem, isStopped);
    // Anything with another beginning comes here too, and ApplyDiffPatch refuses it unless it
    // carries kPatchMagic.
    return ApplyDiffPatch(base, reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), nDecodedSize, result,
                          strProblem, isStopped);
}
}

bool ApplyPatch(const std::string& base, const std::string& patch, uint64_t nDecodedSize, std::string& result,
                std::string& strProblem, const std::function<bool()>& isStopped)
{
    bool bApplied = false;
    try {
        bApplied = ApplyPatchOrThrow(base, patch, nDecodedSize, result, strProblem, isStopped);
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an ordinary failure with a reason, so the caller can go on
        // as after any other.
        strProblem = "no memory for the patched file";
    }
    // Swapping with an empty string drops a partly written result and gives its memory back;
    // clear() would usually keep the capacity, here up to 64 MiB.
    if (!bApplied) std::string().swap(result);
    return bApplied;
}
