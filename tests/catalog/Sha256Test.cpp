// SHA-256: both engines against the standard's examples and against the
// platform's own SHA-256 (CNG) for every length around the block edges, fed
// whole and in uneven pieces; and the digest text of a file.
#include "Fingerprint.h"
#include "Sha256.h"
#include "CatalogTestUtil.h"
#include "TestSupport.h"
#include "UpdateScenario.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Writes the high half of each byte first and in lower case, the form of the digests in the
// tables, because the comparison is on text.
std::string Hex(const unsigned char* p, size_t n)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += kDigits[p[i] >> 4];
        text += kDigits[p[i] & 15];
    }
    return text;
}

// Fed in pieces of 1, 2, 3 ... bytes when bPieces, else whole.
std::string OurSha256(CSha256::Engine engine, const std::string& bytes, bool bPieces)
{
    CSha256 hash(engine);
    if (!bPieces) {
        hash.Update(bytes.data(), bytes.size());
    } else {
        // The pieces drift across the 64-byte blocks, so the hash must carry partial blocks over.
        // For 64 bytes, ten pieces cover 55 and the eleventh is cut to 9. An empty message skips
        // the loop, and Final then runs without any Update.
        for (size_t nAt = 0, nPiece = 1; nAt < bytes.size(); nAt += nPiece, ++nPiece)
            hash.Update(bytes.data() + nAt, std::min(nPiece, bytes.size() - nAt));
    }
    unsigned char digest[CSha256::DigestSize];
    hash.Final(digest);
    return Hex(digest, sizeof(digest));
}

// The portable engine is always in the list, so the tests check something on every processor.
std::vector<CSha256::Engine> Engines()
{
    std::vector<CSha256::Engine> engines = { CSha256::EnginePortable };
    if (CSha256::IsEngineSupported(CSha256::EngineShaNi)) engines.push_back(CSha256::EngineShaNi);
    else printf("this processor has no SHA instructions: only the portable engine is checked\n");
    return engines;
}
}

TEST(Sha256, StandardExamplesOnEveryEngine)
{
    struct Case { const char* what; std::string bytes; const char* digest; };
    // The 56-letter message is the shortest kind that no longer fits one block with its padding:
    // 56 + 1 + 8 = 65 bytes.
    const Case cases[] = {
        { "empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "one million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (CSha256::Engine engine : Engines()) {
        for (const Case& c : cases) {
            // The same expectations run for each engine and message, so the trace has to name
            // both.
            SCOPED_TRACE(std::string(c.what) + (engine == CSha256::EngineShaNi ? " (SHA instructions)" : " (portable)"));
            EXPECT_EQ(c.digest, OurSha256(engine, c.bytes, false));
            EXPECT_EQ(c.digest, OurSha256(engine, c.bytes, true));
        }
    }
}

TEST(Sha256, AgreesWithThePlatformAroundEveryBlockEdge)
{
    for (CSha256::Engine engine : Engines()) {
        // Padding takes at least 9 bytes, so 55 fills one block exactly and 56 needs a second; 119
        // and 120 are the same edge one block later. The long lengths put many blocks into a
        // single Update.
        for (size_t nLength : { 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 16000, 16001, 100003 }) {
            SCOPED_TRACE(std::to_string(nLength) + " bytes");
            const std::string bytes = Pattern(nLength);
            const std::string expected = Sha256Hex(bytes);   // the platform's, independent of ours
            EXPECT_EQ(expected, OurSha256(engine, bytes, false));
            EXPECT_EQ(expected, OurSha256(engine, bytes, true));
        }
    }
}

TEST(Sha256, TextOfAFile)
{
    TempFolder folder(L"qsh");
    const std::string bytes = Pattern(40000);
    WriteFile(folder / L"f.bin", bytes);
    // The expected digest comes from the bytes in memory, so a fault in reading the file cannot
    // hide in both sides.
    EXPECT_EQ(Sha256Hex(bytes), WideToUtf8(GetFileSha256(CString(folder / L"f.bin"))));
    // A file that cannot be found gives an empty text, which no real digest can equal.
    EXPECT_EQ(L"", GetFileSha256(CString(folder / L"missing.bin")).Str());
}
