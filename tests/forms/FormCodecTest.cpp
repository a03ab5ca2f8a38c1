// The forms' codecs: patches made and applied, compressed copies written and
// decoded, and every damaged form refused without harm.
#include "FormDecode.h"
#include "FormEncode.h"
#include "FormLimits.h"
#include "FormSamples.h"
#include "HostileForms.h"
#include "PatchFormat.h"
#include "TestSupport.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <iostream>

using namespace testsupport;
using namespace formsamples;
using namespace hostileforms;

namespace {
// A base, the content it should become, and a name that SCOPED_TRACE prints so a failure inside
// the loop says which pair it came from.
struct PatchCase {
    const char* pszName;
    std::string base;
    std::string result;
};

std::string Sha1Of(const std::string& bytes) { return Sha1Hex(bytes); }
}

TEST(PatchFormat, RebuildsTheResultFromEveryShapeOfChange)
{
    const std::string program = ProgramBytes(200000, 7);
    const std::vector<PatchCase> cases = {
        { "a later build", program, NextBuild(program, 3) },
        { "the same content", program, program },
        { "from nothing", "", "text that was not there" },
        { "to nothing", program, "" },
        { "unrelated contents", ProgramBytes(5000, 1), ProgramBytes(7000, 2) },
        { "a grown text", "line 1\nline 2\n", "line 1\nline 1.5\nline 2\nline 3\n" },
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string patch, again, rebuilt;
        // Made twice from the same input, so the comparison below would catch output that varies
        // from run to run.
        ASSERT_TRUE(MakePatch(c.base, c.result, patch));
        ASSERT_TRUE(MakePatch(c.base, c.result, again));
        EXPECT_EQ(patch, again) << "the same files give the same patch";
        std::string strProblem;
        ASSERT_TRUE(ApplyPatch(c.base, patch, c.result.size(), rebuilt, strProblem)) << strProblem;
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both contents on a
        // failure, and some are about 200000 bytes long.
        EXPECT_TRUE(rebuilt == c.result);
    }
    std::string patch;
    ASSERT_TRUE(MakePatch(program, NextBuild(program, 3), patch));
    EXPECT_LT(patch.size(), program.size() / 20) << "a later build's patch is small";
}

TEST(PatchFormat, RefusesADamagedPatch)
{
    const std::string base = ProgramBytes(100000, 5);
    const std::string result = NextBuild(base, 9);
    std::string patch;
    ASSERT_TRUE(MakePatch(base, result, patch));
    // Returns a copy of the patch with n written over the eight bytes at nAt, lowest byte first:
    // 1000 is 0x3E8 and goes in as E8 03 and six zeros. The cases below use it on the header's
    // control length at 8, diff length at 16 and result size at 24. The good patch itself stays
    // untouched.
    auto withNumber = [&](size_t nAt, unsigned long long n) {
        std::string damaged = patch;
        for (int i = 0; i < 8; ++i) damaged[nAt + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return damaged;
    };
    // nDecodedSize is the size given to ApplyPatch from outside, apart from the one in the patch's
    // header. The last two cases leave the patch whole and change only this number.
    struct Damage {
        const char* pszName;
        std::string patch;
        uint64_t nDecodedSize;
    };
    std::string flipped = patch;
    flipped[patch.size() / 2] ^= 0x20;
    std::string magic = patch;
    magic[0] = 'X';
    const uint64_t nSize = result.size();
    // Where a case raises the header's result size, the listed size is raised with it. The two
    // then agree, so the refusal has to come from the memory bound or from streams that run out,
    // not from a plain mismatch of sizes.
    const std::vector<Damage> damages = {
        { "empty", "", nSize },
        { "the header alone", patch.substr(0, kPatchHeaderBytes), nSize },
        { "cut in the middle", patch.substr(0, patch.size() / 2), nSize },
        { "a byte changed in a stream", flipped, nSize },
        { "another format", magic, nSize },
        { "a control stream past the end", withNumber(8, patch.size()), nSize },
        { "a diff stream past the end", withNumber(16, 1ULL << 62), nSize },
        { "a result over the memory bound", withNumber(24, kMaxPatchedFileBytes + 1), kMaxPatchedFileBytes + 1 },
        { "a result larger than the streams give", withNumber(24, nSize + 1000), nSize + 1000 },
        { "a result larger than listed", patch, nSize - 1 },
        { "a result smaller than listed", patch, nSize + 1 },
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.pszName);
        std::string rebuilt;
        std::string strProblem;
        EXPECT_FALSE(ApplyPatch(base, d.patch, d.nDecodedSize, rebuilt, strProblem));
        EXPECT_FALSE(strProblem.empty());
    }
    // A base other than the patch's own decodes, but not to the result:
    // the fingerprint check after decoding is what refuses it.
    std::string rebuilt;
    std::string strProblem;
    // Both outcomes are allowed here: a refusal passes, and a success passes as long as the bytes
    // differ from the real result.
    if (ApplyPatch(ProgramBytes(100000, 6), patch, nSize, rebuilt, strProblem)) {
        EXPECT_FALSE(rebuilt == result);
    }
}

TEST(CompressedCopy, DecodesToTheFileAndRefusesDamage)
{
    TempFolder temp(L"form");
    // The extra 11 bytes make the length odd, so a decoder working in chunks of an even size has
    // to finish with a partial one.
    const std::string file = ProgramBytes(3 * 1024 * 1024 + 11, 4);   // several decoder chunks
    std::string copy;
    ASSERT_TRUE(EncodeCompressedCopy(file, copy));
    EXPECT_LT(copy.size(), file.size() / 2);
    std::string again;
    ASSERT_TRUE(EncodeCompressedCopy(file, again));
    EXPECT_TRUE(copy == again) << "the same file gives the same copy";

    WriteFile(temp / L"copy.xz", copy);
    ReceivedDigests digests;
    CString strProblem;
    const long long nSize = static_cast<long long>(file.size());
    ASSERT_TRUE(DecodeCompressedCopy(CString(temp / L"copy.xz"), CString(temp / L"out"), nSize, false, digests, strProblem))
        << strProblem.Str();
    EXPECT_TRUE(ReadFile(temp / L"out") == file);
    // The fingerprint is reported by the decoder, so it is checked against one computed separately
    // from the original bytes.
    EXPECT_EQ(Sha1Of(file), Ascii(digests.strFingerprint));

    std::string flipped = copy;
    flipped[copy.size() / 3] ^= 0x01;
    // Three kinds of damage: a tail cut off, which takes the 12-byte xz footer and 8 bytes before
    // it; one bit changed a third of the way in; and text that was never xz. Damage near the end
    // may be noticed only after output has been written, which is why the output's absence is
    // checked as well.
    for (const std::string& damaged : { copy.substr(0, copy.size() - 20), flipped, std::string("not a copy") }) {
        WriteFile(temp / L"bad.xz", damaged);
        // Cleared in each round, so that the message found below belongs to this decode and not to
        // the one before.
        strProblem.Empty();
        EXPECT_FALSE(DecodeCompressedCopy(CString(temp / L"bad.xz"), CString(temp / L"bad"), nSize, false, digests, strProblem));
        EXPECT_FALSE(strProblem.IsEmpty());
        EXPECT_FALSE(Exists(temp / L"bad")) << "no part of a failed decode stays";
    }
}

TEST(CompressedCopy, AStreamThatNeedsMoreMemoryThanTheBoundIsRefused)
{
    // The same valid data, its header asking for a dictionary just within
    // and then above each decoder's memory bound.
    TempFolder temp(L"form");
    const std::string file = ProgramBytes(200000, 8);
    std::string copy;
    ASSERT_TRUE(EncodeCompressedCopy(file, copy));
    // An LZMA2 property p stands for a dictionary of (2 | (p & 1)) << (p / 2 + 11) bytes. 28 gives
    // 2 << 25, or 64 MiB, and 30 gives 2 << 26, or 128 MiB, so the pair lies on either side of the
    // 80 MiB bound.
    struct Bound {
        const char* what;
        uint8_t nWithin, nAbove;   // LZMA2 dictionary properties
    } bounds[] = { { "a compressed copy (80 MiB)", 28 /* 64 MiB */, 30 /* 128 MiB */ } };
    const long long nSize = static_cast<long long>(file.size());
    for (const Bound& b : bounds) {
        SCOPED_TRACE(b.what);
        // The round within the bound shows that a copy with a rewritten header still decodes, so
        // the refusal in the other round can be put down to the dictionary's size.
        for (const bool bAbove : { false, true }) {
            const std::string asked = hostileforms::WithDictionary(copy, bAbove ? b.nAbove : b.nWithin);
            ASSERT_FALSE(asked.empty());
            WriteFile(temp / L"copy.xz", asked);
            ReceivedDigests digests;
            CString strProblem;
            const bool bDecoded = DecodeCompressedCopy(CString(temp / L"copy.xz"), CString(temp / L"out"), nSize, false,
                                                       digests, strProblem);
            EXPECT_EQ(!bAbove, bDecoded) << strProblem.Str();
            // Checks the reason too: a refusal for some other cause, such as a broken header, must
            // not pass for the memory bound at work.
            if (bAbove) EXPECT_NE(std::wstring::npos, strProblem.Str().find(L"more memory")) << strProblem.Str();
            if (bDecoded) EXPECT_TRUE(ReadFile(temp / L"out") == file);
            // Clears the output so the next round cannot find an older file. After a refusal there
            // may be nothing to delete, and the call's failure is ignored.
            DeleteFileW((temp / L"out").c_str());
        }
    }
    // A patch's streams have a bound of their own.
    const std::string base = ProgramBytes(20000, 3), result = NextBuild(base, 4);
    std::string patch;
    ASSERT_TRUE(MakePatch(base, result, patch));
    // Reads a header number stored lowest byte first by starting at the highest byte and shifting
    // down. The cast to uint8_t matters: a plain char of 0x80 or more may be negative, and its
    // sign bits would then spoil the bits already gathered in n.
    auto number = [&](size_t nAt) {
        uint64_t n = 0;
        for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(patch[nAt + static_cast<size_t>(i)]);
        return n;
    };
    const uint64_t nControl = number(8), nDiff = number(16);
    const std::string control = patch.substr(kPatchHeaderBytes, static_cast<size_t>(nControl));
    // After the header come the control, diff and extra streams in that order, so what follows the
    // control stream splits at nDiff. Only the control stream is altered; the other two go back in
    // as they were.
    const std::string rest = patch.substr(kPatchHeaderBytes + static_cast<size_t>(nControl));
    for (const bool bAbove : { false, true }) {
        // 16 MiB is within the 24 MiB of a patch's decoder, 32 MiB is not.
        const std::string asked = hostileforms::WithDictionary(control, bAbove ? 26 : 24);
        ASSERT_FALSE(asked.empty());
        const std::string changed = hostileforms::PatchOfStreams(asked, rest.substr(0, static_cast<size_t>(nDiff)),
                                                                 rest.substr(static_cast<size_t>(nDiff)), result.size());
        std::string rebuilt, strProblem;
        EXPECT_EQ(!bAbove, ApplyPatch(base, changed, result.size(), rebuilt, strProblem)) << strProblem;
        if (bAbove) EXPECT_NE(std::string::npos, strProblem.find("more memory")) << strProblem;
    }
}

TEST(PatchFile, AppliesToTheInstalledFileWithinTheBound)
{
    TempFolder temp(L"form");
    const std::string base = ProgramBytes(150000, 8);
    const std::string result = NextBuild(base, 2);
    std::string patch;
    ASSERT_TRUE(MakePatch(base, result, patch));
    WriteFile(temp / L"base", base);
    WriteFile(temp / L"patch", patch);
    ReceivedDigests digests;
    CString strProblem;
    const long long nSize = static_cast<long long>(result.size());
    ASSERT_TRUE(DecodePatch(CString(temp / L"base"), CString(temp / L"patch"), CString(temp / L"out"), nSize, false,
                            digests, strProblem)) << strProblem.Str();
    EXPECT_TRUE(ReadFile(temp / L"out") == result);
    EXPECT_EQ(Sha1Of(result), Ascii(digests.strFingerprint));
    // A missing base refuses the patch.
    EXPECT_FALSE(DecodePatch(CString(temp / L"none"), CString(temp / L"patch"), CString(temp / L"out2"), nSize, false,
                             digests, strProblem));
}

// The differ would not write most of these entries, so the patches are built by hand. An entry
// holds a diff length, an extra length and a move in the base that takes effect after both. Every
// case lists a result of 16 bytes.
TEST(PatchFormat, RefusesEntriesThatReachOutsideItsBuffersOrMakeNoProgress)
{
    const int64_t kFar = INT64_MAX;
    // nBase is the length of the base, and nDiff and nExtra are the bytes really present in the
    // two streams, which may be fewer than the entries claim.
    struct EntryCase {
        const char* pszName;
        size_t nBase;
        std::vector<Entry> entries;
        size_t nDiff;
        size_t nExtra;
        bool bApplies;
    };
    // Several cases aim at overflow. Moving by -kFar and then -1 lands on INT64_MIN; from kFar,
    // adding a diff of 16 leaves the range of int64_t, as does 8 + kFar for the result. In the
    // negative case -1 + 17 is exactly 16, so a check of the total alone would accept it. Three
    // moves in a row are refused, while the next test has two in a row that must apply.
    const std::vector<EntryCase> cases = {
        { "a move first, as the differ writes it", 4096, { { 0, 0, 100 }, { 8, 8, 0 } }, 8, 8, true },
        { "back to the lowest position, then a diff", 4096, { { 0, 0, -kFar }, { 0, 0, -1 }, { 16, 0, 0 } }, 16, 0, false },
        { "forward past the base's end, then a diff", 4096, { { 0, 0, kFar }, { 16, 0, 0 } }, 16, 0, false },
        { "a diff past the base's end", 8, { { 16, 0, 0 } }, 16, 0, false },
        { "a diff from near the base's end", 4096, { { 0, 0, 4090 }, { 16, 0, 0 } }, 16, 0, false },
        { "a diff past the result", 4096, { { 17, 0, 0 } }, 17, 0, false },
        { "an extra run past the result", 4096, { { 8, kFar, 0 } }, 8, 16, false },
        { "a negative length", 4096, { { -1, 17, 0 } }, 0, 17, false },
        { "entries without progress", 4096, std::vector<Entry>(100000, Entry{ 0, 0, 0 }), 0, 0, false },
        { "moves without progress", 4096, { { 0, 0, 5 }, { 0, 0, -5 }, { 0, 0, 5 }, { 16, 0, 0 } }, 16, 0, false },
        { "streams that end before the result", 4096, { { 8, 0, 0 } }, 8, 0, false },
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string base = ProgramBytes(c.nBase, 3);
        // Diff bytes are added to base bytes, so a diff of zeros copies the base unchanged and the
        // expected result can be written down directly.
        const std::string patch = HandMadePatch(c.entries, std::string(c.nDiff, '\0'), std::string(c.nExtra, 'x'), 16);
        std::string rebuilt, strProblem;
        int nPolls = 0;
        // The stop callback only counts: nPolls rises from 1, so the comparison with 0 is false
        // and the decode is not stopped from here.
        const bool bApplied = ApplyPatch(base, patch, 16, rebuilt, strProblem, [&] { return ++nPolls < 0; });
        EXPECT_EQ(c.bApplies, bApplied) << strProblem;
        if (c.bApplies) EXPECT_TRUE(rebuilt == base.substr(100, 8) + "xxxxxxxx");
        else EXPECT_FALSE(strProblem.empty());
        // Matters most for the 100000 empty entries, where working through the whole list before
        // refusing would poll far more often.
        EXPECT_LT(nPolls, 10) << "refused at the entry that does not fit";
    }
}

// The differ writes runs of entries that only move in the base between
// entries that add bytes (seen in patches between two builds of a program).
TEST(PatchFormat, AppliesRunsOfMovesBetweenEntriesThatAddBytes)
{
    const std::string base = ProgramBytes(4096, 3);
    // Traced: the first move goes to 100; two entries take 100-101 and 102-103, each followed by
    // "xx", leaving the position at 104. Two moves of -3 lead to 98, where four bytes are taken
    // and "xxxx" is added. That makes 16 bytes, so the last move of 6 is followed by no read.
    const std::vector<Entry> entries = { { 0, 0, 100 }, { 2, 2, 0 }, { 2, 2, 0 }, { 0, 0, -3 }, { 0, 0, -3 }, { 4, 4, 6 } };
    const std::string patch = HandMadePatch(entries, std::string(8, '\0'), std::string(8, 'x'), 16);
    std::string rebuilt, strProblem;
    ASSERT_TRUE(ApplyPatch(base, patch, 16, rebuilt, strProblem)) << strProblem;
    EXPECT_TRUE(rebuilt == base.substr(100, 2) + "xx" + base.substr(102, 2) + "xx" + base.substr(98, 4) + "xxxx");
}

TEST(PatchFormat, AsksTheStopBetweenEntriesAndWithinALongOne)
{
    const uint64_t nSize = 8ULL * 1024 * 1024;
    // A single entry carries all 8 MiB as extra bytes, so polling only between entries could not
    // reach the eight polls required below.
    const std::string patch = HandMadePatch({ { 0, static_cast<int64_t>(nSize), 0 } }, "", std::string(nSize, 'e'), nSize);
    // 1 stops at the first poll and 3 after some polls have let it go on. -1 never equals the
    // rising count, so that round runs to the end.
    for (const int nStopAt : { 1, 3, -1 }) {
        SCOPED_TRACE(nStopAt);
        std::string rebuilt, strProblem;
        int nPolls = 0;
        const bool bApplied = ApplyPatch("", patch, nSize, rebuilt, strProblem, [&] { return ++nPolls == nStopAt; });
        if (nStopAt < 0) {
            EXPECT_TRUE(bApplied) << strProblem;
            EXPECT_GE(nPolls, 8) << "at least once a mebibyte";
        } else {
            EXPECT_FALSE(bApplied);
            // An equal count means the callback was not asked again after it returned true.
            EXPECT_EQ(nStopAt, nPolls) << "nothing more decoded once stopped";
            EXPECT_TRUE(rebuilt.empty());
        }
    }
}

TEST(CompressedCopy, StopsAtItsDecodedSizeAndLeavesNoPart)
{
    TempFolder temp(L"form");
    // 64 MiB is 67108864 bytes, so a copy under 50000 bytes grows more than 1300 times when
    // decoded.
    const long long nZeros = 64LL * 1024 * 1024;
    const std::string bomb = ZerosCopy(nZeros);
    ASSERT_FALSE(bomb.empty());
    ASSERT_LT(bomb.size(), 50000u) << "a small copy";
    WriteFile(temp / L"bomb.xz", bomb);
    const std::wstring out = temp / L"out";
    struct SizeCase {
        const char* pszName;
        long long nListed;
    };
    // The listed size must match exactly. One byte too few listed has to fail at the very end of
    // the data, one too many when the stream runs out early, and -1 before anything is written.
    for (const SizeCase& c : { SizeCase{ "far beyond what is listed", 1024 * 1024 }, SizeCase{ "one byte beyond", nZeros - 1 },
                               SizeCase{ "short of what is listed", nZeros + 1 }, SizeCase{ "nothing listed", -1 } }) {
        SCOPED_TRACE(c.pszName);
        long long nPeakDisk = 0;
        ReceivedDigests digests;
        CString strProblem;
        // The stop callback serves as a probe: at each poll it records the largest size the output
        // has reached and returns false to go on. The size has to be taken during the decode,
        // since a failed one leaves no file to measure.
        EXPECT_FALSE(DecodeCompressedCopy(CString(temp / L"bomb.xz"), CString(out.c_str()), c.nListed, false, digests,
                                          strProblem, [&] { nPeakDisk = std::max(nPeakDisk, FileBytes(out)); return false; }));
        EXPECT_FALSE(strProblem.IsEmpty());
        EXPECT_FALSE(Exists(out));
        // The output may not outgrow the listed size even for a moment. With -1 listed the limit
        // becomes 0, so no byte may reach the disk.
        EXPECT_LE(nPeakDisk, std::max(c.nListed, 0LL));
        std::cout << "  " << c.pszName << ": " << bomb.size() << " bytes listed as " << c.nListed
                  << " decoded; peak on disk " << nPeakDisk << " bytes\n";
    }
}
