// The forms' codecs: patches made and applied, compressed copies written and
// decoded, and every damaged form refused without harm.
#include "FormDecode.h"
#include "FormEncode.h"
#include "FormLimits.h"
#include "FormSamples.h"
#include "PatchFormat.h"
#include "TestSupport.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>

using namespace testsupport;
using namespace formsamples;

namespace {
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
        ASSERT_TRUE(MakePatch(c.base, c.result, patch));
        ASSERT_TRUE(MakePatch(c.base, c.result, again));
        EXPECT_EQ(patch, again) << "the same files give the same patch";
        CString strProblem;
        ASSERT_TRUE(ApplyPatch(c.base, patch, rebuilt, strProblem)) << strProblem.Str();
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
    auto withNumber = [&](size_t nAt, unsigned long long n) {
        std::string damaged = patch;
        for (int i = 0; i < 8; ++i) damaged[nAt + i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return damaged;
    };
    struct Damage {
        const char* pszName;
        std::string patch;
    };
    std::string flipped = patch;
    flipped[patch.size() / 2] ^= 0x20;
    std::string magic = patch;
    magic[0] = 'X';
    const std::vector<Damage> damages = {
        { "empty", "" },
        { "the header alone", patch.substr(0, kPatchHeaderBytes) },
        { "cut in the middle", patch.substr(0, patch.size() / 2) },
        { "a byte changed in a stream", flipped },
        { "another format", magic },
        { "a control stream past the end", withNumber(8, patch.size()) },
        { "a diff stream past the end", withNumber(16, 1ULL << 62) },
        { "a result over the memory bound", withNumber(24, kMaxPatchedFileBytes + 1) },
        { "a result larger than the streams give", withNumber(24, result.size() + 1000) },
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.pszName);
        std::string rebuilt;
        CString strProblem;
        EXPECT_FALSE(ApplyPatch(base, d.patch, rebuilt, strProblem));
        EXPECT_FALSE(strProblem.IsEmpty());
    }
    // A base other than the patch's own decodes, but not to the result:
    // the fingerprint check after decoding is what refuses it.
    std::string rebuilt;
    CString strProblem;
    if (ApplyPatch(ProgramBytes(100000, 6), patch, rebuilt, strProblem)) {
        EXPECT_FALSE(rebuilt == result);
    }
}

TEST(CompressedCopy, DecodesToTheFileAndRefusesDamage)
{
    TempFolder temp(L"form");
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
    ASSERT_TRUE(DecodeCompressedCopy(CString(temp / L"copy.xz"), CString(temp / L"out"), false, digests, strProblem))
        << strProblem.Str();
    EXPECT_TRUE(ReadFile(temp / L"out") == file);
    EXPECT_EQ(Sha1Of(file), Ascii(digests.strFingerprint));

    std::string flipped = copy;
    flipped[copy.size() / 3] ^= 0x01;
    for (const std::string& damaged : { copy.substr(0, copy.size() - 20), flipped, std::string("not a copy") }) {
        WriteFile(temp / L"bad.xz", damaged);
        strProblem.Empty();
        EXPECT_FALSE(DecodeCompressedCopy(CString(temp / L"bad.xz"), CString(temp / L"bad"), false, digests, strProblem));
        EXPECT_FALSE(strProblem.IsEmpty());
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
    ASSERT_TRUE(DecodePatch(CString(temp / L"base"), CString(temp / L"patch"), CString(temp / L"out"), false, digests,
                            strProblem)) << strProblem.Str();
    EXPECT_TRUE(ReadFile(temp / L"out") == result);
    EXPECT_EQ(Sha1Of(result), Ascii(digests.strFingerprint));
    // A missing base refuses the patch.
    EXPECT_FALSE(DecodePatch(CString(temp / L"none"), CString(temp / L"patch"), CString(temp / L"out2"), false, digests,
                             strProblem));
}
