// The program form of a later build of a PE file (x86 or x64): in its code
// every relative call, jump and conditional jump (E8, E9, 0F 8x with a
// 32-bit displacement) is rewritten as the distance its branch would have in
// the earlier build, and every pointer its base relocation table lists as
// the address it would hold there, through a map of addresses that pairs
// the ranges the two builds share. Code and data that moved keep the
// earlier build's bytes where what they point at moved alike, so that the
// differ finds them unchanged.
//
// The map is a bijection of all 2^32 addresses, and the scan reads only
// bytes it never changes, so that the form is undone exactly whatever the
// bytes are. Plain C++ without the platform, so that it builds and is
// fuzzed natively.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Bytes of code at a file offset whose first byte the loader maps at nRva.
struct CodeStretch {
    uint64_t nOffset = 0;
    uint64_t nBytes = 0;
    uint32_t nRva = 0;
};

// A range of the later build's addresses found at nOld in the earlier one.
struct SharedRange {
    uint32_t nNew = 0;
    uint32_t nOld = 0;
    uint32_t nBytes = 0;
};

// PE files carry at most this many sections; more stretches are refused.
const size_t kMaxCodeStretches = 96;
// The most shared ranges a map holds: with its tables of pieces (three a
// range at most) and the list they come from, some 2 MiB.
const size_t kMaxSharedRanges = 16384;

// The sections of a PE file with raw bytes (only the executable ones with
// bCodeOnly), clipped to the file, in file order, overlapping ones left out.
// False when file is no PE file of x86 or x64.
bool FindSections(const std::string& file, bool bCodeOnly, std::vector<CodeStretch>& sections);

// Whether stretches can be applied to a file of nFileBytes: in file order,
// apart and inside it. False, with the reason (ASCII) in strProblem.
bool AreStretchesSound(const std::vector<CodeStretch>& stretches, uint64_t nFileBytes, std::string& strProblem);

class CAddressMap {
public:
    // Ranges in order of nNew, apart in both builds, none empty, none
    // past 2^32; false, with the reason (ASCII) in strProblem, otherwise.
    bool Build(const std::vector<SharedRange>& ranges, std::string& strProblem);
    uint32_t ToOld(uint32_t nNew) const { return Find(m_byNew, nNew); }
    uint32_t ToNew(uint32_t nOld) const { return Find(m_byOld, nOld); }

private:
    // A piece runs from its start to the next piece's in the same table.
    struct Piece {
        uint32_t nFrom;
        uint32_t nTo;
    };
    static uint32_t Find(const std::vector<Piece>& pieces, uint32_t n);
    std::vector<Piece> m_byNew;
    std::vector<Piece> m_byOld;
};

// What of a PE file the form rewrites: its code; the pointers that its
// base relocation table (at a file range; none when empty) lists, found
// through its sections; and the values of its symbols (records of 18 bytes
// at a file offset), each an offset in the section of its number.
struct ProgramShape {
    std::vector<CodeStretch> code;
    std::vector<CodeStretch> sections;
    uint64_t nImageBase = 0;
    uint64_t nPointerTableOffset = 0;
    uint64_t nPointerTableBytes = 0;
    uint64_t nSymbolOffset = 0;
    uint64_t nSymbols = 0;
    std::vector<uint32_t> sectionRvas;   // by section number, from 1
    // Unwinding tables (.eh_frame), whose records' first field, an
    // address relative to itself, goes through the map.
    std::vector<CodeStretch> unwinding;
};

// The shape of a PE file with code; false for any other file.
bool FindProgramShape(const std::string& file, ProgramShape& shape);

// Whether shape can be applied to a file of nFileBytes; false, with the
// reason (ASCII) in strProblem, otherwise.
bool IsShapeSound(const ProgramShape& shape, uint64_t nFileBytes, std::string& strProblem);

// Into the program form and back, in place, for a sound shape. The pointers
// are read from the relocation table's bytes, which neither step changes:
// a pointer that overlaps the table or the pointer before it is left. The
// unwinding records change next, then the symbols, each in fields that no
// later read of the same step covers. With pNames, the symbols' long names
// (offsets in the string table after the symbols) go through that map too.
void ToProgramForm(std::string& bytes, const ProgramShape& shape, const CAddressMap& map,
                   const CAddressMap* pNames = nullptr);
void FromProgramForm(std::string& bytes, const ProgramShape& shape, const CAddressMap& map,
                     const CAddressMap* pNames = nullptr);
