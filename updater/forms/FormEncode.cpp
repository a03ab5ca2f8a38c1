#include "FormEncode.h"
#include "FormLimits.h"
#include "PatchFormat.h"
#include "ProgramForm.h"
#include "XzStream.h"
#include <bsdiff.h>
#include <algorithm>
#include <map>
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

// The differ's three streams, uncompressed.
bool RunDiffer(const std::string& base, const std::string& result, GatheredStreams& gathered)
{
    if (static_cast<int64_t>(base.size()) > kMaxPatchedFileBytes || static_cast<int64_t>(result.size()) > kMaxPatchedFileBytes)
        return false;
    gathered.stream.opaque = &gathered;
    gathered.stream.write = &GatheredStreams::Write;
    // The differ reads both files only; its interface predates const.
    std::string baseCopy(base), resultCopy(result);
    return bsdiff(reinterpret_cast<unsigned char*>(&baseCopy[0]), static_cast<int32_t>(base.size()),
                  reinterpret_cast<unsigned char*>(&resultCopy[0]), static_cast<int32_t>(result.size()),
                  &gathered.stream) == 0;
}

int64_t ControlNumber(const std::string& control, size_t nAt)
{
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(control[nAt + static_cast<size_t>(i)]);
    const int64_t nMagnitude = static_cast<int64_t>(n & 0x7FFFFFFFFFFFFFFFULL);
    return (n >> 63) ? -nMagnitude : nMagnitude;
}

void PutSignedNumber(std::string& out, int64_t n)
{
    const uint64_t nMagnitude = n < 0 ? static_cast<uint64_t>(-n) | (1ULL << 63) : static_cast<uint64_t>(n);
    PutNumber(out, nMagnitude);
}

// Matches shorter than this the differ finds in new code by chance: each
// costs an entry and a seek to some far place, which compress worse than
// the new bytes they would save (96 gave the smallest patches of our own
// programs).
const int64_t kMinMatchBytes = 96;

// The differ's entries with every match shorter than kMinMatchBytes (but
// the first entry's) taken as new bytes into the entry before it, and the
// diff and extra streams made anew for them. Entries that only move go into
// the one before them too, so that the patcher's rule on them holds.
void DropShortMatches(const std::string& base, const std::string& result, GatheredStreams& gathered)
{
    struct Entry {
        int64_t nDiff, nExtra, nSeek;
    };
    std::vector<Entry> entries;
    const std::string& control = gathered.parts[0];
    for (size_t nAt = 0; nAt + 24 <= control.size(); nAt += 24) {
        const Entry entry = { ControlNumber(control, nAt), ControlNumber(control, nAt + 8), ControlNumber(control, nAt + 16) };
        if (!entries.empty() && entry.nDiff < kMinMatchBytes) {
            entries.back().nExtra += entry.nDiff + entry.nExtra;
            entries.back().nSeek += entry.nDiff + entry.nSeek;
            continue;
        }
        entries.push_back(entry);
    }
    std::string newControl, diff, extra;
    diff.reserve(gathered.parts[1].size());
    extra.reserve(gathered.parts[2].size());
    size_t nNew = 0, nOld = 0;
    for (const Entry& entry : entries) {
        PutSignedNumber(newControl, entry.nDiff);
        PutSignedNumber(newControl, entry.nExtra);
        PutSignedNumber(newControl, entry.nSeek);
        for (size_t i = 0; i < static_cast<size_t>(entry.nDiff); ++i) diff += static_cast<char>(result[nNew + i] - base[nOld + i]);
        extra.append(result, nNew + static_cast<size_t>(entry.nDiff), static_cast<size_t>(entry.nExtra));
        nNew += static_cast<size_t>(entry.nDiff + entry.nExtra);
        nOld = static_cast<size_t>(static_cast<int64_t>(nOld) + entry.nDiff + entry.nSeek);
    }
    gathered.parts[0].swap(newControl);
    gathered.parts[1].swap(diff);
    gathered.parts[2].swap(extra);
}

// What a patch's transposed control stream may hold (PatchFormat.h).
const size_t kMaxTransposedControlBytes = 16 * 1024 * 1024;

// With bTransposed the control stream's entries go byte by byte: their
// numbers' like bytes side by side compress better.
bool MakePatchOrThrow(const std::string& base, const std::string& result, std::string& patch, bool bTransposed = false)
{
    GatheredStreams gathered;
    if (!RunDiffer(base, result, gathered)) return false;
    DropShortMatches(base, result, gathered);
    if (bTransposed) {
        const std::string& control = gathered.parts[0];
        if (control.size() > kMaxTransposedControlBytes || control.size() % 24 != 0) return false;
        const size_t nEntries = control.size() / 24;
        std::string planes(control.size(), '\0');
        for (size_t k = 0; k < 24; ++k) {
            for (size_t e = 0; e < nEntries; ++e) planes[k * nEntries + e] = control[e * 24 + k];
        }
        gathered.parts[0].swap(planes);
    }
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

void Put32(std::string& out, uint32_t n)
{
    for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}


// Shorter matches are mostly chance, and a map of fewer ranges costs less
// to send (64 bytes gave the smallest patches of our own builds).
const uint64_t kMinSharedBytes = 64;

// The address of a file offset and how many bytes on it stays in the same
// section; false outside the sections.
bool AddressOf(const std::vector<CodeStretch>& sections, uint64_t nOffset, uint32_t& nRva, uint64_t& nLeft)
{
    for (const CodeStretch& section : sections) {
        if (nOffset < section.nOffset || nOffset - section.nOffset >= section.nBytes) continue;
        nRva = static_cast<uint32_t>(section.nRva + (nOffset - section.nOffset));
        nLeft = section.nBytes - (nOffset - section.nOffset);
        return true;
    }
    return false;
}

// Candidates apart in both builds, longest first: each kept unless it meets
// a kept one in either, at most kMaxSharedRanges; in order of nNew.
std::vector<SharedRange> Apart(std::vector<SharedRange> candidates)
{
    std::sort(candidates.begin(), candidates.end(), [](const SharedRange& a, const SharedRange& b) { return a.nBytes != b.nBytes ? a.nBytes > b.nBytes : a.nNew < b.nNew; });
    const auto meets = [](uint64_t a, uint64_t nA, uint64_t b, uint64_t nB) { return a < b + nB && b < a + nA; };
    std::vector<SharedRange> byNew, byOld;
    for (const SharedRange& r : candidates) {
        if (byNew.size() == kMaxSharedRanges) break;
        const auto n = std::lower_bound(byNew.begin(), byNew.end(), r, [](const SharedRange& a, const SharedRange& b) { return a.nNew < b.nNew; });
        if (n != byNew.end() && meets(r.nNew, r.nBytes, n->nNew, n->nBytes)) continue;
        if (n != byNew.begin() && meets(r.nNew, r.nBytes, (n - 1)->nNew, (n - 1)->nBytes)) continue;
        const auto o = std::lower_bound(byOld.begin(), byOld.end(), r, [](const SharedRange& a, const SharedRange& b) { return a.nOld < b.nOld; });
        if (o != byOld.end() && meets(r.nOld, r.nBytes, o->nOld, o->nBytes)) continue;
        if (o != byOld.begin() && meets(r.nOld, r.nBytes, (o - 1)->nOld, (o - 1)->nBytes)) continue;
        byNew.insert(n, r);
        byOld.insert(o, r);
    }
    return byNew;
}

// The ranges the differ matched, as addresses of both builds, cut at the
// sections' ends, apart in both, the longest kept when there are too many.
std::vector<SharedRange> SharedRanges(const std::string& control, const std::vector<CodeStretch>& oldSections,
                                      const std::vector<CodeStretch>& newSections)
{
    std::vector<SharedRange> ranges;
    int64_t nNew = 0, nOld = 0;
    for (size_t nAt = 0; nAt + 24 <= control.size(); nAt += 24) {
        const int64_t nDiff = ControlNumber(control, nAt);
        uint64_t nFrom = static_cast<uint64_t>(nNew), nTo = static_cast<uint64_t>(nOld), nLeft = static_cast<uint64_t>(nDiff);
        while (nLeft > 0) {
            uint32_t nNewRva = 0, nOldRva = 0;
            uint64_t nNewLeft = 0, nOldLeft = 0;
            if (!AddressOf(newSections, nFrom, nNewRva, nNewLeft) || !AddressOf(oldSections, nTo, nOldRva, nOldLeft)) break;
            const uint64_t nStep = std::min(nLeft, std::min(nNewLeft, nOldLeft));
            if (nStep >= kMinSharedBytes && nNewRva + nStep <= (1ULL << 32) && nOldRva + nStep <= (1ULL << 32))
                ranges.push_back({ nNewRva, nOldRva, static_cast<uint32_t>(nStep) });
            nFrom += nStep;
            nTo += nStep;
            nLeft -= nStep;
        }
        nNew += nDiff + ControlNumber(control, nAt + 8);
        nOld += nDiff + ControlNumber(control, nAt + 16);
    }
    return Apart(ranges);
}

// The ranges (apart, in order of nNew) with fillers put in: a filler wins
// over the ranges it meets in either build, which keep only their pieces
// outside it. The ranges alone when that makes too many.
std::vector<SharedRange> WithFillers(const std::vector<SharedRange>& ranges, const std::vector<SharedRange>& candidates)
{
    const std::vector<SharedRange> byNew = Apart(candidates);
    std::vector<SharedRange> byOld(byNew);
    std::sort(byOld.begin(), byOld.end(), [](const SharedRange& a, const SharedRange& b) { return a.nOld < b.nOld; });
    typedef std::pair<uint64_t, uint64_t> Span;
    std::vector<SharedRange> out;
    std::vector<Span> pieces, cut;
    for (const SharedRange& r : ranges) {
        const uint64_t nStart = r.nNew, nEnd = nStart + r.nBytes;
        // The range's old addresses lie at a fixed distance from its new ones.
        const uint64_t nOldStart = r.nOld, nOldEnd = nOldStart + r.nBytes;
        pieces.assign(1, Span(nStart, nEnd));
        const auto subtract = [&](uint64_t a, uint64_t b) {
            cut.clear();
            for (const Span& p : pieces) {
                if (b <= p.first || a >= p.second) {
                    cut.push_back(p);
                    continue;
                }
                if (a > p.first) cut.push_back(Span(p.first, a));
                if (b < p.second) cut.push_back(Span(b, p.second));
            }
            pieces.swap(cut);
        };
        auto n = std::upper_bound(byNew.begin(), byNew.end(), nStart, [](uint64_t v, const SharedRange& f) { return v < f.nNew; });
        if (n != byNew.begin()) --n;
        for (; n != byNew.end() && n->nNew < nEnd; ++n) subtract(n->nNew, uint64_t(n->nNew) + n->nBytes);
        auto o = std::upper_bound(byOld.begin(), byOld.end(), nOldStart, [](uint64_t v, const SharedRange& f) { return v < f.nOld; });
        if (o != byOld.begin()) --o;
        for (; o != byOld.end() && o->nOld < nOldEnd; ++o) {
            const uint64_t a = std::max<uint64_t>(o->nOld, nOldStart), b = std::min<uint64_t>(uint64_t(o->nOld) + o->nBytes, nOldEnd);
            if (a < b) subtract(a - nOldStart + nStart, b - nOldStart + nStart);
        }
        for (const Span& p : pieces) {
            out.push_back({ static_cast<uint32_t>(p.first), static_cast<uint32_t>(p.first - nStart + nOldStart), static_cast<uint32_t>(p.second - p.first) });
        }
    }
    if (out.size() + byNew.size() > kMaxSharedRanges) return ranges;
    out.insert(out.end(), byNew.begin(), byNew.end());
    std::sort(out.begin(), out.end(), [](const SharedRange& a, const SharedRange& b) { return a.nNew < b.nNew; });
    return out;
}

// A symbol's name: its 8 bytes, or the string its offset gives in the
// string table after the symbols.
std::string SymbolName(const std::string& file, uint64_t nSymbol, uint64_t nStrings)
{
    const auto get32 = [&](uint64_t nAt) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(file[static_cast<size_t>(nAt) + i]);
        return n;
    };
    if (get32(nSymbol) != 0) {
        const std::string name = file.substr(static_cast<size_t>(nSymbol), 8);
        return name.substr(0, name.find('\0'));
    }
    const uint64_t nAt = nStrings + get32(nSymbol + 4);
    if (nAt >= file.size()) return std::string();
    const size_t nEnd = file.find('\0', static_cast<size_t>(nAt));
    return file.substr(static_cast<size_t>(nAt), nEnd == std::string::npos ? std::string::npos : nEnd - static_cast<size_t>(nAt));
}

// The addresses of a file's symbols whose names occur once, and each one's
// extent up to the next symbol's or section's address.
struct SymbolPlace {
    uint32_t nRva;
    uint32_t nBytes;
};

std::map<std::string, SymbolPlace> SymbolPlaces(const std::string& file)
{
    std::map<std::string, SymbolPlace> places;
    ProgramShape shape;
    if (!FindProgramShape(file, shape) || shape.nSymbolOffset == 0) return places;
    const uint64_t nStrings = shape.nSymbolOffset + shape.nSymbols * 18;
    std::map<std::string, int> seen;
    std::vector<uint32_t> starts(shape.sectionRvas);
    for (uint64_t i = 0; i < shape.nSymbols; ++i) {
        const uint64_t nAt = shape.nSymbolOffset + i * 18;
        const uint32_t nSection = static_cast<uint8_t>(file[nAt + 12]) | (static_cast<uint32_t>(static_cast<uint8_t>(file[nAt + 13])) << 8);
        const uint64_t nAux = static_cast<uint8_t>(file[nAt + 17]);
        if (nSection >= 1 && nSection <= shape.sectionRvas.size()) {
            uint32_t nValue = 0;
            for (int k = 3; k >= 0; --k) nValue = (nValue << 8) | static_cast<uint8_t>(file[nAt + 8 + k]);
            const uint32_t nRva = shape.sectionRvas[nSection - 1] + nValue;
            const std::string name = SymbolName(file, nAt, nStrings);
            if (!name.empty() && ++seen[name] == 1) places[name] = { nRva, 0 };
            starts.push_back(nRva);
        }
        i += nAux;
    }
    for (const auto& name : seen) {
        if (name.second > 1) places.erase(name.first);
    }
    std::sort(starts.begin(), starts.end());
    for (auto& place : places) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), place.second.nRva);
        place.second.nBytes = next == starts.end() ? 0 : *next - place.second.nRva;
    }
    return places;
}

// The symbols of one name in both builds: where the differ matched too
// little, each still maps to its place in the earlier build.
std::vector<SharedRange> SymbolRanges(const std::string& base, const std::string& result)
{
    std::vector<SharedRange> ranges;
    const std::map<std::string, SymbolPlace> olds = SymbolPlaces(base);
    for (const auto& place : SymbolPlaces(result)) {
        const auto old = olds.find(place.first);
        if (old == olds.end()) continue;
        const uint32_t nBytes = std::min(place.second.nBytes, old->second.nBytes);
        if (nBytes == 0 || place.second.nRva + uint64_t(nBytes) > (1ULL << 32) || old->second.nRva + uint64_t(nBytes) > (1ULL << 32))
            continue;
        ranges.push_back({ place.second.nRva, old->second.nRva, nBytes });
    }
    return ranges;
}

void PutStretches(std::string& table, const std::vector<CodeStretch>& stretches)
{
    Put32(table, static_cast<uint32_t>(stretches.size()));
    for (const CodeStretch& stretch : stretches) {
        PutNumber(table, stretch.nOffset);
        PutNumber(table, stretch.nBytes);
        Put32(table, stretch.nRva);
    }
}

void PutRanges(std::string& table, const std::vector<SharedRange>& ranges)
{
    Put32(table, static_cast<uint32_t>(ranges.size()));
    uint32_t nEnd = 0;
    for (const SharedRange& range : ranges) {
        Put32(table, range.nNew - nEnd);
        Put32(table, range.nOld - range.nNew);
        Put32(table, range.nBytes);
        nEnd = range.nNew + range.nBytes;
    }
}

std::string ProgramTable(const ProgramShape& shape, const std::vector<SharedRange>& ranges)
{
    std::string table;
    PutStretches(table, shape.code);
    PutRanges(table, ranges);
    PutNumber(table, shape.nImageBase);
    PutNumber(table, shape.nPointerTableOffset);
    PutNumber(table, shape.nPointerTableBytes);
    PutStretches(table, shape.sections);
    PutNumber(table, shape.nSymbolOffset);
    PutNumber(table, shape.nSymbols);
    Put32(table, static_cast<uint32_t>(shape.sectionRvas.size()));
    for (const uint32_t nRva : shape.sectionRvas) Put32(table, nRva);
    PutStretches(table, shape.unwinding);
    return table;
}

// The string table after a file's symbols, as a stretch whose addresses are
// its offsets; none (false) without symbols.
bool NameTable(const std::string& file, std::vector<CodeStretch>& table)
{
    ProgramShape shape;
    table.clear();
    if (!FindProgramShape(file, shape) || shape.nSymbolOffset == 0) return false;
    const uint64_t nAt = shape.nSymbolOffset + shape.nSymbols * 18;
    if (nAt >= file.size()) return false;
    table.push_back({ nAt, file.size() - nAt, 0 });
    return true;
}

std::string ProgramPatch(const char (&magic)[8], const std::string& table, const std::string& inner)
{
    std::string packed;
    if (!XzCompress(table, kPatchDictionaryBytes, false, true, packed)) return std::string();
    std::string patch(magic, sizeof magic);
    PutNumber(patch, table.size());
    PutNumber(patch, packed.size());
    patch += packed;
    patch += inner;
    return patch;
}

bool MakeProgramPatchOrThrow(const std::string& base, const std::string& result, std::string& patch, bool bNamed)
{
    ProgramShape shape;
    std::vector<CodeStretch> oldSections;
    if (!FindProgramShape(result, shape) || !FindSections(base, false, oldSections)) return false;
    std::vector<SharedRange> ranges, names;
    {
        GatheredStreams first;
        if (!RunDiffer(base, result, first)) return false;
        ranges = SharedRanges(first.parts[0], oldSections, shape.sections);
        // The symbols that the differ's map puts elsewhere: each costs the
        // table a range or two.
        CAddressMap matched;
        std::string strProblem;
        if (!matched.Build(ranges, strProblem)) return false;
        std::vector<SharedRange> fillers;
        for (const SharedRange& r : SymbolRanges(base, result)) {
            if (matched.ToOld(r.nNew) != r.nOld) fillers.push_back(r);
        }
        if (!fillers.empty()) ranges = WithFillers(ranges, fillers);
        std::vector<CodeStretch> oldNames, newNames;
        if (bNamed && NameTable(base, oldNames) && NameTable(result, newNames)) names = SharedRanges(first.parts[0], oldNames, newNames);
    }
    CAddressMap map, nameMap;
    std::string strProblem;
    if (!map.Build(ranges, strProblem) || !nameMap.Build(names, strProblem)) return false;
    std::string formed(result), inner;
    std::string table = ProgramTable(shape, ranges);
    if (bNamed) {
        // A control stream past the transposed one's bound: the older kind.
        ToProgramForm(formed, shape, map, &nameMap);
        if (MakePatchOrThrow(base, formed, inner, true)) {
            PutRanges(table, names);
            patch = ProgramPatch(kNamedProgramPatchMagic, table, inner);
            return !patch.empty();
        }
        formed = result;
    }
    ToProgramForm(formed, shape, map);
    if (!MakePatchOrThrow(base, formed, inner)) return false;
    patch = ProgramPatch(kProgramPatchMagic, table, inner);
    return !patch.empty();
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
    // arrays of 64-bit offsets over the base, its streams and them made anew
    // without the short matches, and one encoder of a stream at a time;
    // then, for a program patch, the result in the program form and its
    // maps, the symbols of both by name (less than the files), and the
    // transposed control stream.
    return 2ULL * nBase + 2ULL * nResult + 16ULL * (nBase + 1) + 2ULL * nResult + 2ULL * nResult +
           XzCompressMemory(nResult, kPatchDictionaryBytes) + 2ULL * nResult + kProgramMapMemory + nBase + nResult +
           kMaxTransposedControlBytes;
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

bool MakeProgramPatch(const std::string& base, const std::string& result, std::string& patch, bool bNamed)
{
    try {
        return MakeProgramPatchOrThrow(base, result, patch, bNamed);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
