// Patches of program files in their program form: PE pairs of both kinds
// rebuilt byte for byte, the form undone exactly over any bytes, and damaged
// program patches refused.
#include "FormEncode.h"
#include "PatchFormat.h"
#include "ProgramForm.h"
#include "ProgramSamples.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace programsamples;

TEST(ProgramPatch, RebuildsProgramFilesOfBothKindsByteForByte)
{
    struct PairCase {
        const char* pszName;
        std::string base;
        std::string result;
    };
    for (const bool b64 : { false, true }) {
        SCOPED_TRACE(b64 ? "x64" : "x86");
        const std::string base = ProgramFile(b64, Code(400, -1, 1), Imports("GetTickCount"));
        const std::vector<PairCase> cases = {
            { "an inserted function", base, ProgramFile(b64, Code(400, 150, 1), Imports("GetTickCount")) },
            { "a changed import", base, ProgramFile(b64, Code(400, -1, 1), Imports("GetTickCount64")) },
            { "a grown section", base, ProgramFile(b64, Code(520, -1, 1), Imports("GetTickCount")) },
        };
        for (const PairCase& c : cases) {
            SCOPED_TRACE(c.pszName);
            // Both kinds: the older, and the one that maps names too.
            for (const bool bNamed : { false, true }) {
                std::string patch, rebuilt, strProblem;
                ASSERT_TRUE(MakeProgramPatch(c.base, c.result, patch, bNamed));
                EXPECT_EQ(0, memcmp(patch.data(), bNamed ? kNamedProgramPatchMagic : kProgramPatchMagic, sizeof kProgramPatchMagic));
                ASSERT_TRUE(ApplyPatch(c.base, patch, c.result.size(), rebuilt, strProblem)) << strProblem;
                EXPECT_TRUE(rebuilt == c.result);
            }
        }
        // An inserted function shifts every later call: the program form
        // keeps them as they were.
        std::string plain, program;
        const std::string later = ProgramFile(b64, Code(400, 150, 1), Imports("GetTickCount"));
        ASSERT_TRUE(MakePatch(base, later, plain));
        ASSERT_TRUE(MakeProgramPatch(base, later, program));
        EXPECT_LT(program.size(), plain.size());
    }
    // A later file that is no program has no program form; today's patch serves.
    const std::string program = ProgramFile(false, Code(50, -1, 1), "");
    const std::string text = "a text, no program";
    std::string patch, rebuilt, strProblem;
    EXPECT_FALSE(MakeProgramPatch(program, text, patch));
    ASSERT_TRUE(MakePatch(program, text, patch));
    ASSERT_TRUE(ApplyPatch(program, patch, text.size(), rebuilt, strProblem)) << strProblem;
    EXPECT_EQ(text, rebuilt);
}

TEST(ProgramForm, IsUndoneExactlyOverAnyBytes)
{
    std::string bytes(70000, '\0');
    unsigned n = 5;
    for (char& c : bytes) {
        n = n * 1103515245u + 12345u;
        // Many branch opcodes, and fields of every value.
        const unsigned r = n >> 16;
        c = static_cast<char>(r % 3 == 0 ? 0xE8 : r % 5 == 0 ? 0x0F : r % 7 == 0 ? 0x85 : r >> 3);
    }
    // A relocation table inside the last code stretch, listing pointers of
    // both widths that overlap each other, branch fields and the table.
    const size_t nTable = 60000, nTableBytes = 1200;
    for (size_t nBlock = 0; nBlock < nTableBytes; nBlock += 200) {
        Put(bytes, nTable + nBlock, 0x1000 * (nBlock / 200) + (nBlock == 600 ? 59000 : 0), 4);
        Put(bytes, nTable + nBlock + 4, 200, 4);
        for (size_t i = 8; i < 200; i += 2) {
            n = n * 1103515245u + 12345u;
            const unsigned nType = (n >> 20) % 3 == 0 ? 10 : (n >> 20) % 3 == 1 ? 3 : (n >> 24) % 16;
            Put(bytes, nTable + nBlock + i, (nType << 12) | ((i * 21 + (n >> 8)) & 0xFFF), 2);
        }
    }
    ProgramShape shape;
    shape.code = { { 0, 30000, 0x1000 }, { 30000, 100, 0xFFFFFFF0u }, { 40000, 30000, 0 } };
    shape.sections = { { 0, 70000, 0 } };
    shape.nImageBase = 0x400000;
    shape.nPointerTableOffset = nTable;
    shape.nPointerTableBytes = nTableBytes;
    // Symbols over the same bytes, of every section number.
    shape.nSymbolOffset = 20000;
    shape.nSymbols = 2000;
    // Some of them with long names, at an offset in the string table.
    for (size_t i = 0; i < shape.nSymbols; i += 3) Put(bytes, 20000 + i * 18, 0, 4);
    shape.sectionRvas = { 0x1000, 0xFFFFF000u, 0 };
    // And unwinding records over them too.
    shape.unwinding = { { 10000, 52000, 0x3000 } };
    for (size_t nAt = 10000; nAt < 62000; nAt += 24 + (nAt % 5) * 4) {
        Put(bytes, nAt, 20 + (nAt % 5) * 4, 4);
        Put(bytes, nAt + 4, nAt % 3, 4);
    }
    std::string strSound;
    ASSERT_TRUE(IsShapeSound(shape, bytes.size(), strSound)) << strSound;
    const std::vector<std::vector<SharedRange>> maps = {
        {},
        { { 0x1000, 0x1400, 0x3000 }, { 0x5000, 0x4400, 0x100 }, { 0x7000, 0, 0x10 } },
        { { 0, 0x80000000u, 0x80000000u }, { 0x80000000u, 0, 0x80000000u } },
        { { 0xFFFFFF00u, 0x10, 0x100 } },
    };
    for (size_t i = 0; i < maps.size(); ++i) {
        SCOPED_TRACE(i);
        CAddressMap map;
        std::string strProblem;
        ASSERT_TRUE(map.Build(maps[i], strProblem)) << strProblem;
        std::string formed = bytes;
        ToProgramForm(formed, shape, map);
        if (i == 1) EXPECT_FALSE(formed == bytes) << "the map moves the fields";
        FromProgramForm(formed, shape, map);
        EXPECT_TRUE(formed == bytes);
        // The same map for the names, and another.
        CAddressMap names;
        ASSERT_TRUE(names.Build(maps[(i + 1) % maps.size()], strProblem)) << strProblem;
        for (const CAddressMap* pNames : { &map, &names }) {
            formed = bytes;
            ToProgramForm(formed, shape, map, pNames);
            FromProgramForm(formed, shape, map, pNames);
            EXPECT_TRUE(formed == bytes);
        }
    }
}

namespace {
// The symbols of functions at starts, each under two names longer than 8
// bytes (in the string table): "function_" and its number, and "alias_"
// and it (with bNamed) or the first again, so that no name occurs once;
// nInserted symbols more before them.
std::string FunctionSymbols(const std::vector<size_t>& starts, int nInserted, bool bNamed, size_t& nSymbols)
{
    std::vector<Symbol> symbols;
    for (int i = 0; i < nInserted; ++i) symbols.push_back({ "inserted_" + std::to_string(i), 0 });
    for (size_t f = 0; f < starts.size(); ++f) {
        symbols.push_back({ "function_" + std::to_string(f), starts[f] });
        symbols.push_back({ (bNamed ? "alias_" : "function_") + std::to_string(f), starts[f] });
    }
    nSymbols = symbols.size();
    return Symbols(symbols);
}

// A pair whose later build has functions rewritten and grown and a symbol
// more at the start of its symbols.
void SymbolPair(bool b64, bool bNamed, std::string& base, std::string& result)
{
    std::vector<size_t> oldStarts, newStarts;
    const std::string oldCode = CallingCode(300, false, oldStarts);
    const std::string newCode = CallingCode(300, true, newStarts);
    size_t nOld = 0, nNew = 0;
    const std::string oldSymbols = FunctionSymbols(oldStarts, 1, bNamed, nOld);
    const std::string newSymbols = FunctionSymbols(newStarts, 2, bNamed, nNew);
    base = ProgramFile(b64, oldCode, Imports("A"), oldSymbols, nOld);
    result = ProgramFile(b64, newCode, Imports("A"), newSymbols, nNew);
}
}

TEST(ProgramPatch, SymbolsOfOneNameInBothBuildsMapTheirAddresses)
{
    for (const bool b64 : { false, true }) {
        SCOPED_TRACE(b64 ? "x64" : "x86");
        // With names that occur once the rewritten functions still map to
        // their places; without, the calls to them differ. The inserted
        // symbol shifts every long name's offset: the names go through a
        // map of their own.
        std::string sizes[2];
        for (const bool bNamed : { true, false }) {
            SCOPED_TRACE(bNamed ? "names that occur once" : "every name twice");
            std::string base, result, patch, rebuilt, strProblem;
            SymbolPair(b64, bNamed, base, result);
            ASSERT_TRUE(MakeProgramPatch(base, result, patch));
            EXPECT_EQ(0, memcmp(patch.data(), kNamedProgramPatchMagic, sizeof kNamedProgramPatchMagic));
            ASSERT_TRUE(ApplyPatch(base, patch, result.size(), rebuilt, strProblem)) << strProblem;
            EXPECT_TRUE(rebuilt == result);
            sizes[bNamed ? 0 : 1] = patch;
        }
        EXPECT_LT(sizes[0].size(), sizes[1].size());
    }
}

TEST(ProgramPatch, RefusesADamagedProgramPatch)
{
    std::string namedBase, namedResult;
    SymbolPair(false, true, namedBase, namedResult);
    struct KindCase {
        const char* pszKind;
        bool bNamed;
        std::string base;
        std::string result;
    };
    const std::string plainBase = ProgramFile(false, Code(300, -1, 2), Imports("A"));
    const std::string plainResult = ProgramFile(false, Code(300, 100, 2), Imports("A"));
    const std::vector<KindCase> kinds = {
        { "the older kind", false, plainBase, plainResult },
        { "the named kind, no symbols", true, plainBase, plainResult },
        { "the named kind, symbols", true, namedBase, namedResult },
    };
    for (const KindCase& kind : kinds) {
        SCOPED_TRACE(kind.pszKind);
        const std::string& base = kind.base;
        const std::string& result = kind.result;
        std::string patch;
        ASSERT_TRUE(MakeProgramPatch(base, result, patch, kind.bNamed));
        const bool bNamed = kind.bNamed;
        const auto number = [&](size_t nAt) {
            uint64_t n = 0;
            for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(patch[nAt + i]);
            return n;
        };
        const size_t nInner = kProgramHeaderBytes + static_cast<size_t>(number(16));
        const auto with = [&](size_t nAt, uint64_t n, int nBytes) {
            std::string changed = patch;
            Put(changed, nAt, n, nBytes);
            return changed;
        };
        struct DamageCase {
            const char* pszName;
            std::string patch;
        };
        const std::vector<DamageCase> cases = {
            { "cut in its header", patch.substr(0, 20) },
            { "a table larger than the bound", with(8, 1ULL << 40, 8) },
            { "a table size that disagrees", with(8, number(8) - 1, 8) },
            { "a compressed table that overruns the patch", with(16, patch.size(), 8) },
            { "a compressed table cut short", with(16, number(16) - 4, 8) },
            { "a damaged compressed table", with(kProgramHeaderBytes + 12, 0xA5A5A5A5, 4) },
            { "the inner patch damaged", with(nInner + 40, 0x5A5A5A5A, 4) },
            { "the inner patch cut", patch.substr(0, nInner + 30) },
            { "no inner patch", patch.substr(0, nInner) },
            // The other kind's table has a list of ranges more or less.
            { "told as the other kind", with(7, bNamed ? '1' : '2', 1) },
        };
        for (const DamageCase& c : cases) {
            SCOPED_TRACE(c.pszName);
            std::string rebuilt, strProblem;
            const bool bApplied = ApplyPatch(base, c.patch, result.size(), rebuilt, strProblem);
            EXPECT_FALSE(bApplied && rebuilt == result && c.patch != patch);
            if (!bApplied) {
                EXPECT_FALSE(strProblem.empty());
                EXPECT_TRUE(rebuilt.empty());
            }
        }
    }
}

TEST(ProgramForm, RefusesUnsoundStretchesAndMaps)
{
    struct StretchCase {
        const char* pszName;
        std::vector<CodeStretch> stretches;
    };
    const uint64_t kFar = ~0ULL;
    const std::vector<StretchCase> stretchCases = {
        { "past the file", { { 900, 200, 0 } } },
        { "an offset far past the file", { { kFar, 2, 0 } } },
        { "a length that wraps", { { 10, kFar - 5, 0 } } },
        { "overlapping", { { 0, 100, 0 }, { 50, 100, 0 } } },
        { "out of order", { { 500, 10, 0 }, { 0, 10, 0 } } },
        { "too many", std::vector<CodeStretch>(kMaxCodeStretches + 1) },
    };
    for (const StretchCase& c : stretchCases) {
        SCOPED_TRACE(c.pszName);
        std::string strProblem;
        EXPECT_FALSE(AreStretchesSound(c.stretches, 1000, strProblem));
        EXPECT_FALSE(strProblem.empty());
    }
    struct MapCase {
        const char* pszName;
        std::vector<SharedRange> ranges;
    };
    const std::vector<MapCase> mapCases = {
        { "an empty range", { { 0, 0, 0 } } },
        { "overlapping in the later build", { { 0, 0, 100 }, { 50, 200, 100 } } },
        { "overlapping in the earlier build", { { 0, 0, 100 }, { 200, 50, 100 } } },
        { "out of order", { { 200, 0, 10 }, { 0, 100, 10 } } },
        { "past 2^32", { { 0xFFFFFFF0u, 0, 0x20 } } },
        { "too many", std::vector<SharedRange>(kMaxSharedRanges + 1, SharedRange{ 0, 0, 1 }) },
    };
    for (const MapCase& c : mapCases) {
        SCOPED_TRACE(c.pszName);
        CAddressMap map;
        std::string strProblem;
        EXPECT_FALSE(map.Build(c.ranges, strProblem));
        EXPECT_FALSE(strProblem.empty());
    }
}
