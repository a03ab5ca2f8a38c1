/*
 * Rewrites the address-dependent fields of a PE program between the addresses of a later build and
 * those of an earlier one: branch distances, relocated pointers, unwinding records and symbols.
 * FindProgramShape reads from the headers where such fields lie, IsShapeSound checks a shape
 * against a file size, and CAddressMap::Build turns shared ranges into a one-to-one map of 32-bit
 * addresses. ToProgramForm and FromProgramForm then convert the bytes in place. The conversions
 * index by the shape unchecked, so the shape must be sound and the map built first. Each
 * conversion leaves alone the bytes that steer it, which lets the way back find the same fields.
 */
#include "ProgramForm.h"
#include <algorithm>
#include <cstring>

namespace {
const uint64_t kAddresses = 1ULL << 32;
const uint16_t kMachineX86 = 0x014C;
const uint16_t kMachineX64 = 0x8664;
const uint32_t kSectionCode = 0x00000020;
const uint32_t kSectionExecute = 0x20000000;
const uint64_t kSectionHeaderBytes = 40;

// Little-endian fields at an offset the caller has checked.
uint32_t Get16(const std::string& in, uint64_t nAt)
{
    // The casts through uint8_t keep a byte of 0x80 or more from being sign-extended where char is
    // signed.
    return static_cast<uint8_t>(in[nAt]) | (static_cast<uint32_t>(static_cast<uint8_t>(in[nAt + 1])) << 8);
}

uint32_t Get32(const uint8_t* p)
{
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t Get32(const std::string& in, uint64_t nAt)
{
    return Get32(reinterpret_cast<const uint8_t*>(in.data()) + nAt);
}

void Put32(uint8_t* p, uint32_t n)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(n >> (8 * i));
}

// A branch's field at pc (the address after it): its distance in the later
// build becomes the distance between the same places in the earlier one.
struct ToEarlier {
    // Unsigned arithmetic wraps, so backward branches need no special case. If the map takes
    // 0x2000 to 0x1800 and 0x5000 to 0x4000, a field of 0x3000 at pc 0x2000 becomes 0x4000 -
    // 0x1800 = 0x2800.
    static uint32_t Convert(uint32_t nField, uint32_t nPc, const CAddressMap& map)
    {
        return map.ToOld(nPc + nField) - map.ToOld(nPc);
    }
};

struct ToLater {
    // Undoes ToEarlier exactly, because nPc is the later build's address both ways. In the same
    // example, 0x1800 + 0x2800 = 0x4000 maps to 0x5000, and less 0x2000 gives 0x3000 again.
    static uint32_t Convert(uint32_t nField, uint32_t nPc, const CAddressMap& map)
    {
        return map.ToNew(map.ToOld(nPc) + nField) - nPc;
    }
};

// The scan decides at each byte from that byte and the next, neither of
// which a field before it covers, and steps over every field it changes:
// it makes the same decisions on the form as on the file.
template <class Way>
void ConvertStretch(uint8_t* p, uint64_t nBytes, uint32_t nRva, const CAddressMap& map)
{
    uint64_t i = 0;
    // Five bytes are an opcode and its 32-bit field; the bound also covers the read of p[i + 1]
    // below.
    while (i + 5 <= nBytes) {
        // Near call and jump. Nothing is disassembled: an 0xE8 that is really data or part of
        // another instruction is converted too, and the way back restores it.
        if (p[i] == 0xE8 || p[i] == 0xE9) {
            // The address after the instruction: in a stretch at 0x1000, an 0xE8 at i = 0x10 gives
            // 0x1015, and the scan resumes at i = 0x15.
            const uint32_t nPc = static_cast<uint32_t>(nRva + i + 5);
            Put32(p + i + 1, Way::Convert(Get32(p + i + 1), nPc, map));
            i += 5;
        } else if (p[i] == 0x0F && (p[i + 1] & 0xF0) == 0x80 && i + 6 <= nBytes) {
            // Conditional jumps, 0F 80 to 0F 8F, have a two-byte opcode, so both the field and the
            // end lie one byte further on.
            const uint32_t nPc = static_cast<uint32_t>(nRva + i + 6);
            Put32(p + i + 2, Way::Convert(Get32(p + i + 2), nPc, map));
            i += 6;
        } else {
            ++i;
        }
    }
}

// The stretches are not checked against bytes here; AreStretchesSound must have accepted them for
// this size.
template <class Way>
void ConvertStretches(std::string& bytes, const std::vector<CodeStretch>& stretches, const CAddressMap& map)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(&bytes[0]);
    for (const CodeStretch& stretch : stretches) ConvertStretch<Way>(p + stretch.nOffset, stretch.nBytes, stretch.nRva, map);
}

uint64_t Get64(const uint8_t* p)
{
    return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}

void Put64(uint8_t* p, uint64_t n)
{
    Put32(p, static_cast<uint32_t>(n));
    Put32(p + 4, static_cast<uint32_t>(n >> 32));
}

// The file offset of nBytes at nRva inside one section.
bool OffsetOf(const std::vector<CodeStretch>& sections, uint64_t nRva, uint64_t nBytes, uint64_t& nOffset)
{
    for (const CodeStretch& section : sections) {
        // The first test keeps the subtractions from wrapping. In a section at 0x2000 with 0x200
        // bytes at file offset 0x800, 8 bytes at 0x2010 lie at 0x810, while 8 bytes at 0x21FC fail
        // because only 4 remain.
        if (nRva < section.nRva || nRva - section.nRva > section.nBytes || nBytes > section.nBytes - (nRva - section.nRva))
            continue;
        nOffset = section.nOffset + (nRva - section.nRva);
        return true;
    }
    return false;
}

const uint32_t kPointer32 = 3;
const uint32_t kPointer64 = 10;

// A pointer holds the image base plus an address; the address goes through
// the map (a bijection of 2^32 addresses), any other value stays.
void ConvertPointers(std::string& bytes, const ProgramShape& shape, const CAddressMap& map, bool bToOld)
{
    if (shape.nPointerTableBytes == 0) return;
    uint8_t* p = reinterpret_cast<uint8_t*>(&bytes[0]);
    const uint8_t* pTable = p + shape.nPointerTableOffset;
    const uint64_t nTable = shape.nPointerTableBytes, nTableEnd = shape.nPointerTableOffset + nTable;
    const auto convert = [&](uint32_t n) { return bToOld ? map.ToOld(n) : map.ToNew(n); };
    // The end of the last field converted. Fields must go upwards: one that overlaps an earlier
    // field could not be undone by a second pass in the same order.
    uint64_t nLastEnd = 0;
    for (uint64_t nBlock = 0; nTable - nBlock >= 8;) {
        const uint64_t nPage = Get32(pTable + nBlock);
        const uint64_t nBlockBytes = Get32(pTable + nBlock + 4);
        // A block's size includes its 8-byte header. A smaller one, zero above all, would not move
        // the walk properly forward, so the walk ends there, at the same block in both directions.
        if (nBlockBytes < 8 || nBlockBytes > nTable - nBlock) return;
        for (uint64_t nAt = nBlock + 8; nAt + 2 <= nBlock + nBlockBytes; nAt += 2) {
            const uint32_t nEntry = pTable[nAt] | (static_cast<uint32_t>(pTable[nAt + 1]) << 8);
            // The top 4 bits are the type, the low 12 the place in the page: 0xA018 is type 10 at
            // page + 0x18, so 8 bytes wide. Other types, such as the padding entry 0, get width 0
            // and are skipped.
            const uint32_t nType = nEntry >> 12;
            const uint64_t nWidth = nType == kPointer32 ? 4 : nType == kPointer64 ? 8 : 0;
            uint64_t nOffset = 0;
            if (nWidth == 0 || !OffsetOf(shape.sections, nPage + (nEntry & 0xFFF), nWidth, nOffset)) continue;
            // A field that touches the relocation table itself is left alone too, since the way
            // back has to read the same table.
            if (nOffset < nLastEnd || (nOffset < nTableEnd && shape.nPointerTableOffset < nOffset + nWidth)) continue;
            nLastEnd = nOffset + nWidth;
            if (nWidth == 4) {
                const uint32_t nBase = static_cast<uint32_t>(shape.nImageBase);
                // With an image base of 0x400000, the pointer 0x402010 is address 0x2010; if that
                // maps to 0x1010, 0x401010 is stored.
                Put32(p + nOffset, convert(Get32(p + nOffset) - nBase) + nBase);
            } else {
                const uint64_t nAddress = Get64(p + nOffset) - shape.nImageBase;
                // A pointer below the image base wraps to a huge number, so this one test catches
                // values on both sides. A converted address stays below 2^32 and passes again on
                // the way back.
                if (nAddress >> 32) continue;
                Put64(p + nOffset, convert(static_cast<uint32_t>(nAddress)) + shape.nImageBase);
            }
        }
        nBlock += nBlockBytes;
    }
}
}

// Collects the sections that have bytes in the file, sorted by file offset and without overlaps.
// False, with an empty list, when the headers are not those of an x86 or x64 PE file, do not fit
// the file or give too many sections; true may still come with an empty list.
bool FindSections(const std::string& file, bool bCodeOnly, std::vector<CodeStretch>& sections)
{
    sections.clear();
    const uint64_t nFile = file.size();
    if (nFile < 0x40 || file[0] != 'M' || file[1] != 'Z') return false;
    const uint64_t nPe = Get32(file, 0x3C);
    // 24 bytes are the signature and the file header. The explicit length of 4 is needed because
    // the literal holds zero bytes.
    if (nPe > nFile || nFile - nPe < 24 || file.compare(static_cast<size_t>(nPe), 4, std::string("PE\0\0", 4)) != 0)
        return false;
    const uint32_t nMachine = Get16(file, nPe + 4);
    if (nMachine != kMachineX86 && nMachine != kMachineX64) return false;
    const uint64_t nSections = Get16(file, nPe + 6);
    const uint64_t nOptional = Get16(file, nPe + 20);
    const uint64_t nOptionalAt = nPe + 24;
    // At least the 2 bytes of the magic must be there. This check also puts nTable within the
    // file, so the subtraction at the section table's check cannot wrap.
    if (nOptional < 2 || nOptional > nFile - nOptionalAt) return false;
    const uint32_t nMagic = Get16(file, nOptionalAt);
    if (nMagic != 0x10B && nMagic != 0x20B) return false;
    const uint64_t nTable = nOptionalAt + nOptional;
    if (nSections > kMaxCodeStretches || nSections * kSectionHeaderBytes > nFile - nTable) return false;

    std::vector<CodeStretch> found;
    for (uint64_t i = 0; i < nSections; ++i) {
        const uint64_t nAt = nTable + i * kSectionHeaderBytes;
        const uint64_t nVirtual = Get32(file, nAt + 8);
        const uint64_t nRva = Get32(file, nAt + 12);
        uint64_t nBytes = Get32(file, nAt + 16);
        const uint64_t nOffset = Get32(file, nAt + 20);
        if (bCodeOnly && (Get32(file, nAt + 36) & (kSectionCode | kSectionExecute)) == 0) continue;
        // The size in the file is padded: 0x1234 virtual bytes stored as 0x1400 count as 0x1234. A
        // virtual size of 0 leaves the file's size in force.
        if (nVirtual != 0 && nVirtual < nBytes) nBytes = nVirtual;
        if (nOffset >= nFile) continue;
        nBytes = std::min(nBytes, nFile - nOffset);
        if (nBytes == 0) continue;
        CodeStretch stretch;
        stretch.nOffset = nOffset;
        stretch.nBytes = nBytes;
        stretch.nRva = static_cast<uint32_t>(nRva);
        found.push_back(stretch);
    }
    std::sort(found.begin(), found.end(), [](const CodeStretch& a, const CodeStretch& b) { return a.nOffset < b.nOffset; });
    for (const CodeStretch& stretch : found) {
        // Of two overlapping sections the one that starts first is kept, as AreStretchesSound
        // refuses overlaps.
        if (!sections.empty() && stretch.nOffset < sections.back().nOffset + sections.back().nBytes) continue;
        sections.push_back(stretch);
    }
    return true;
}

// Requires ascending, disjoint stretches within the file; an empty list passes. After a stretch at
// 0x400 of 0x200 bytes, the next may start at 0x600 but not before. The addresses are not checked,
// as the conversions compute with them modulo 2^32.
bool AreStretchesSound(const std::vector<CodeStretch>& stretches, uint64_t nFileBytes, std::string& strProblem)
{
    if (stretches.size() > kMaxCodeStretches) {
        strProblem = "the program has too many code stretches";
        return false;
    }
    uint64_t nEnd = 0;
    for (const CodeStretch& stretch : stretches) {
        if (stretch.nOffset < nEnd) {
            strProblem = "the program's code stretches overlap or are out of order";
            return false;
        }
        // Compared by subtraction, since an offset plus a length taken from a 64-bit field could
        // wrap.
        if (stretch.nOffset > nFileBytes || stretch.nBytes > nFileBytes - stretch.nOffset) {
            strProblem = "a code stretch reaches past the file";
            return false;
        }
        nEnd = stretch.nOffset + stretch.nBytes;
    }
    return true;
}

// Ranges must come in order of nNew; their order by nOld is free and is checked on a sorted copy.
// After a failure both piece lists are empty, and Find must not be called, having no piece to
// return.
bool CAddressMap::Build(const std::vector<SharedRange>& ranges, std::string& strProblem)
{
    m_byNew.clear();
    m_byOld.clear();
    if (ranges.size() > kMaxSharedRanges) {
        strProblem = "the address map has too many ranges";
        return false;
    }
    std::vector<SharedRange> byOld(ranges);
    std::sort(byOld.begin(), byOld.end(), [](const SharedRange& a, const SharedRange& b) { return a.nOld < b.nOld; });
    uint64_t nNewEnd = 0, nOldEnd = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const SharedRange& a = ranges[i];
        const SharedRange& b = byOld[i];
        // a and b are usually different ranges: one pass checks the later side in the given order
        // and the earlier side in sorted order. The sums are 64-bit, so a range may end at exactly
        // 2^32.
        if (a.nBytes == 0 || a.nNew < nNewEnd || a.nNew + uint64_t(a.nBytes) > kAddresses || b.nOld < nOldEnd ||
            b.nOld + uint64_t(b.nBytes) > kAddresses) {
            strProblem = "the address map's ranges are empty, out of order or overlap";
            return false;
        }
        nNewEnd = a.nNew + uint64_t(a.nBytes);
        nOldEnd = b.nOld + uint64_t(b.nBytes);
    }
    // The shared ranges map by their shift; the addresses of neither pair
    // up in order, the later build's gaps filling the earlier one's.
    std::vector<SharedRange> gapsNew, gapsOld;
    // A gap's start goes into nNew for either build, which is why the pairing below reads gapsOld
    // through nNew as well.
    const auto gaps = [](const std::vector<SharedRange>& sorted, bool bNew, std::vector<SharedRange>& out) {
        uint64_t nAt = 0;
        for (const SharedRange& r : sorted) {
            const uint64_t nStart = bNew ? r.nNew : r.nOld;
            if (nStart > nAt) out.push_back({ static_cast<uint32_t>(nAt), 0, static_cast<uint32_t>(nStart - nAt) });
            nAt = nStart + r.nBytes;
        }
        // The last gap may be all 2^32 addresses: kept as its start only.
        if (nAt < kAddresses) out.push_back({ static_cast<uint32_t>(nAt), 0, static_cast<uint32_t>(kAddresses - nAt) });
    };
    gaps(ranges, true, gapsNew);
    gaps(byOld, false, gapsOld);
    std::vector<Piece> pieces;
    pieces.reserve(ranges.size() + gapsNew.size() + gapsOld.size());
    // A piece stores no length: it runs up to the start of the next one. That holds because the
    // pieces leave no address out.
    for (const SharedRange& r : ranges) pieces.push_back({ r.nNew, r.nOld });
    // Both gap lists hold 2^32 less the shared bytes; a length of 0 stands
    // for 2^32 (no shared range at all).
    size_t iNew = 0, iOld = 0;
    uint64_t nUsedNew = 0, nUsedOld = 0;
    const auto length = [](const SharedRange& gap) { return gap.nBytes ? uint64_t(gap.nBytes) : kAddresses; };
    // Each step pairs the shorter remainder of the two current gaps. With one range of 0x1000
    // bytes, later 0x1000 and earlier 0x3000, the pieces are 0 to 0, 0x2000 to 0x1000 and 0x4000
    // to 0x4000. Both lists have the same total, so they run out together.
    while (iNew < gapsNew.size() && iOld < gapsOld.size()) {
        pieces.push_back({ static_cast<uint32_t>(gapsNew[iNew].nNew + nUsedNew), static_cast<uint32_t>(gapsOld[iOld].nNew + nUsedOld) });
        const uint64_t nStep = std::min(length(gapsNew[iNew]) - nUsedNew, length(gapsOld[iOld]) - nUsedOld);
        nUsedNew += nStep;
        nUsedOld += nStep;
        if (nUsedNew == length(gapsNew[iNew])) ++iNew, nUsedNew = 0;
        if (nUsedOld == length(gapsOld[iOld])) ++iOld, nUsedOld = 0;
    }
    m_byNew = pieces;
    std::sort(m_byNew.begin(), m_byNew.end(), [](const Piece& a, const Piece& b) { return a.nFrom < b.nFrom; });
    m_byOld.reserve(pieces.size());
    // The same pieces with their ends swapped, sorted by the other side, so that Find serves both
    // directions.
    for (const Piece& piece : pieces) m_byOld.push_back({ piece.nTo, piece.nFrom });
    std::sort(m_byOld.begin(), m_byOld.end(), [](const Piece& a, const Piece& b) { return a.nFrom < b.nFrom; });
    return true;
}

uint32_t CAddressMap::Find(const std::vector<Piece>& pieces, uint32_t n)
{
    // The pieces start at 0 and cover every address.
    const auto after = std::upper_bound(pieces.begin(), pieces.end(), n, [](uint32_t v, const Piece& p) { return v < p.nFrom; });
    // The last piece that starts at or before n; the one at 0 guarantees there is one. With the
    // pieces from 0x2000 to 0x1000 and from 0x4000 to 0x4000, 0x2010 gives 0x1010.
    const Piece& piece = *(after - 1);
    return n - piece.nFrom + piece.nTo;
}

namespace {
const uint64_t kSymbolBytes = 18;

// A symbol whose first 4 bytes are zero has its name in the string table,
// at the offset its next 4 bytes give.
void ConvertSymbols(std::string& bytes, const ProgramShape& shape, const CAddressMap& map, const CAddressMap* pNames,
                    bool bToOld)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(&bytes[0]) + shape.nSymbolOffset;
    for (uint64_t i = 0; i < shape.nSymbols; ++i) {
        uint8_t* pSymbol = p + i * kSymbolBytes;
        const uint32_t nSection = pSymbol[12] | (static_cast<uint32_t>(pSymbol[13]) << 8);
        const uint64_t nAux = pSymbol[17];
        // Section numbers count from 1. A number outside the list, such as 0 for an undefined
        // symbol, leaves the value unchanged.
        if (nSection >= 1 && nSection <= shape.sectionRvas.size()) {
            const uint32_t nRva = shape.sectionRvas[nSection - 1];
            const uint32_t nValue = Get32(pSymbol + 8);
            // The value is relative to its section, so the section's address is added for the map
            // and taken off again. The later build's address serves both ways: value 0x1010 in a
            // section at 0x1000 is 0x2010, which maps to 0x1010 and is stored as 0x10.
            Put32(pSymbol + 8, (bToOld ? map.ToOld(nValue + nRva) : map.ToNew(nValue + nRva)) - nRva);
        }
        // The zero bytes tested here are not changed, so both directions pick the same symbols.
        // Without pNames the offsets stay as they are.
        if (pNames && Get32(pSymbol) == 0) {
            const uint32_t nName = Get32(pSymbol + 4);
            Put32(pSymbol + 4, bToOld ? pNames->ToOld(nName) : pNames->ToNew(nName));
        }
        // Auxiliary records follow their symbol in the same 18-byte slots but have another layout,
        // so they must not be converted as symbols.
        i += nAux;
    }
}

// Walks the records by their length fields, which it never changes, so the way back visits the
// same ones.
void ConvertUnwinding(std::string& bytes, const ProgramShape& shape, const CAddressMap& map, bool bToOld)
{
    for (const CodeStretch& table : shape.unwinding) {
        uint8_t* p = reinterpret_cast<uint8_t*>(&bytes[0]) + table.nOffset;
        uint64_t nAt = 0;
        while (table.nBytes - nAt >= 8) {
            const uint64_t nLength = Get32(p + nAt);
            // A zero length ends the table; one that reaches past it ends the walk, which bounds
            // the accesses below.
            if (nLength == 0 || nLength > table.nBytes - nAt - 4) break;
            // A record that is no common entry starts with the address of
            // its code, relative to the field.
            if (Get32(p + nAt + 4) != 0 && nLength >= 8) {
                // The distance counts from the field itself, not from its end as a branch's does.
                // In a table at 0x2000, the record at 0x20 has its field at 0x2028; with a length
                // of 0x14 the next record is at 0x38.
                const uint32_t nField = static_cast<uint32_t>(table.nRva + nAt + 8);
                const uint32_t nValue = Get32(p + nAt + 8);
                Put32(p + nAt + 8, bToOld ? map.ToOld(nField + nValue) - map.ToOld(nField)
                                         : map.ToNew(map.ToOld(nField) + nValue) - nField);
            }
            nAt += 4 + nLength;
        }
    }
}

// A section name longer than its 8 bytes is "/" and its offset in the
// string table, which follows the symbols.
bool IsNamed(const std::string& file, uint64_t nHeader, const ProgramShape& shape, const char* pszName)
{
    // The terminator is part of the comparison in the string table, so ".eh_frame_hdr" does not
    // pass for ".eh_frame".
    const std::string name(pszName, strlen(pszName) + 1);
    // A name held in the header itself is compared by its 8 bytes, so ".eh_fram" counts as
    // ".eh_frame".
    if (file[nHeader] != '/' || shape.nSymbolOffset == 0) return file.compare(static_cast<size_t>(nHeader), 8, name, 0, 8) == 0;
    uint64_t nOffset = 0;
    // At most 7 decimal digits, so nOffset cannot overflow: "/123" gives 123.
    for (uint64_t i = 1; i < 8 && file[nHeader + i] >= '0' && file[nHeader + i] <= '9'; ++i)
        nOffset = nOffset * 10 + static_cast<uint64_t>(file[nHeader + i] - '0');
    // Cannot pass the file's end, because FindSectionRvas records the symbols only if they fit;
    // the subtractions below rely on it.
    const uint64_t nStrings = shape.nSymbolOffset + shape.nSymbols * kSymbolBytes;
    if (nOffset > file.size() - nStrings || name.size() > file.size() - nStrings - nOffset) return false;
    return file.compare(static_cast<size_t>(nStrings + nOffset), name.size(), name) == 0;
}

// The section table's addresses, by section number, and the symbols.
void FindSectionRvas(const std::string& file, ProgramShape& shape)
{
    // Needs a file that FindSections has accepted, and shape.sections already filled. The symbols
    // are set before the loop because IsNamed finds the string table through them.
    const uint64_t nPe = Get32(file, 0x3C);
    const uint64_t nSymbolOffset = Get32(file, nPe + 12), nSymbols = Get32(file, nPe + 16);
    if (nSymbolOffset != 0 && nSymbolOffset <= file.size() && nSymbols <= (file.size() - nSymbolOffset) / kSymbolBytes) {
        shape.nSymbolOffset = nSymbolOffset;
        shape.nSymbols = nSymbols;
    }
    const uint64_t nTable = nPe + 24 + Get16(file, nPe + 20);
    const uint64_t nSections = Get16(file, nPe + 6);
    for (uint64_t i = 0; i < nSections; ++i) {
        const uint64_t nAt = nTable + i * kSectionHeaderBytes;
        // Sections without bytes in the file are included, or the symbols' section numbers would
        // point at the wrong entries.
        shape.sectionRvas.push_back(Get32(file, nAt + 12));
        if (!shape.unwinding.empty() || !IsNamed(file, nAt, shape, ".eh_frame")) continue;
        for (const CodeStretch& section : shape.sections) {
            // Takes the entry from shape.sections for its trimmed size. Those entries do not
            // overlap and are not empty, so at most one matches the file offset.
            if (section.nRva == Get32(file, nAt + 12) && section.nOffset == Get32(file, nAt + 20)) shape.unwinding.push_back(section);
        }
    }
}
}

// False when there is no code to convert. Missing or unusable relocations still give true, with
// the table's size left as it was reset, and ConvertPointers then has nothing to do if that is 0.
bool FindProgramShape(const std::string& file, ProgramShape& shape)
{
    shape = ProgramShape();
    if (!FindSections(file, true, shape.code) || shape.code.empty() || !FindSections(file, false, shape.sections))
        return false;
    FindSectionRvas(file, shape);
    // FindSections has checked the headers up to the section table.
    const uint64_t nOptionalAt = Get32(file, 0x3C) + 24;
    const uint64_t nOptional = Get16(file, nOptionalAt - 4);
    const bool b64 = Get16(file, nOptionalAt) == 0x20B;
    // The data directories start at 96 in a 32-bit header and at 112 in a 64-bit one, with their
    // count in the 4 bytes before.
    const uint64_t nDirectories = b64 ? 112 : 96;
    if (nOptional < nDirectories) return true;
    shape.nImageBase = b64 ? Get32(file, nOptionalAt + 24) | (uint64_t(Get32(file, nOptionalAt + 28)) << 32)
                           : Get32(file, nOptionalAt + 28);
    // Base relocations are directory 5, at 96 + 40 = 136 or 112 + 40 = 152, so the count must be
    // at least 6.
    const uint64_t nRelocations = nDirectories + 5 * 8;
    if (Get32(file, nOptionalAt + nDirectories - 4) <= 5 || nOptional < nRelocations + 8) return true;
    const uint64_t nRva = Get32(file, nOptionalAt + nRelocations), nBytes = Get32(file, nOptionalAt + nRelocations + 4);
    uint64_t nOffset = 0;
    if (nBytes == 0 || !OffsetOf(shape.sections, nRva, nBytes, nOffset)) return true;
    shape.nPointerTableOffset = nOffset;
    shape.nPointerTableBytes = nBytes;
    return true;
}

// Checks the places and counts that the conversions index by, against the size of the file they
// will change. On false, strProblem holds the reason.
bool IsShapeSound(const ProgramShape& shape, uint64_t nFileBytes, std::string& strProblem)
{
    if (!AreStretchesSound(shape.code, nFileBytes, strProblem) || !AreStretchesSound(shape.sections, nFileBytes, strProblem))
        return false;
    if (shape.nPointerTableOffset > nFileBytes || shape.nPointerTableBytes > nFileBytes - shape.nPointerTableOffset) {
        strProblem = "the relocation table reaches past the file";
        return false;
    }
    if (shape.sectionRvas.size() > kMaxCodeStretches) {
        strProblem = "the program has too many sections";
        return false;
    }
    if (shape.unwinding.size() > 1 || !AreStretchesSound(shape.unwinding, nFileBytes, strProblem)) {
        if (shape.unwinding.size() > 1) strProblem = "the program has more than one unwinding table";
        return false;
    }
    // Dividing the room left, rather than multiplying the count by 18, avoids a 64-bit overflow
    // with a huge count.
    if (shape.nSymbolOffset > nFileBytes || shape.nSymbols > (nFileBytes - shape.nSymbolOffset) / kSymbolBytes) {
        strProblem = "the symbols reach past the file";
        return false;
    }
    return true;
}

// Takes the later build's bytes, with a shape that describes that build. Fields of different kinds
// may overlap, such as a pointer inside what the scan took for a branch, so the order of the steps
// is part of the form.
void ToProgramForm(std::string& bytes, const ProgramShape& shape, const CAddressMap& map, const CAddressMap* pNames)
{
    ConvertStretches<ToEarlier>(bytes, shape.code, map);
    ConvertPointers(bytes, shape, map, true);
    ConvertUnwinding(bytes, shape, map, true);
    ConvertSymbols(bytes, shape, map, pNames, true);
}

void FromProgramForm(std::string& bytes, const ProgramShape& shape, const CAddressMap& map, const CAddressMap* pNames)
{
    // Undoes the steps last to first, with the same shape, map and names as on the way there. In
    // another order, overlapping fields would be read before their bytes were restored.
    ConvertSymbols(bytes, shape, map, pNames, false);
    ConvertUnwinding(bytes, shape, map, false);
    ConvertPointers(bytes, shape, map, false);
    ConvertStretches<ToLater>(bytes, shape.code, map);
}
