// The list signature's readers and its verification with CNG, against keys
// and signatures that openssl made (signing-fixtures in the build folder).
#include "ListSignature.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <bcrypt.h>

using namespace testsupport;

namespace {
// Gives a path, not the contents, because VerifyListSignature opens the list and the signature
// itself.
std::wstring Fixture(const std::wstring& name)
{
    return BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\" + name;
}

CString PublicKey(const wchar_t* pszName)
{
    const std::string text = ReadFile(Fixture(std::wstring(pszName) + L".pub"));
    return CString(std::wstring(text.begin(), text.end()));
}

// Turns each pair of digits into a byte, so "3006" becomes 0x30 0x06. An odd digit at the end is
// dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::string Hex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Adds one rule to every call: any result other than ListSignatureValid must come with a problem
// text. Which result is right is left to the caller.
ListSignatureResult Verify(const std::wstring& list, const std::wstring& signature, const std::vector<CString>& keys)
{
    CString strProblem;
    ListSignatureResult result = VerifyListSignature(list.c_str(), signature.c_str(), keys, strProblem);
    if (result != ListSignatureValid) {
        EXPECT_FALSE(strProblem.IsEmpty()) << "a refusal says why";
    }
    return result;
}
}

TEST(Base64, DecodesOnlyWholePaddedText)
{
    // Four characters carry three bytes, and each "=" takes one away: "TWE=" gives "Ma", "TQ=="
    // gives "M". Blanks and line ends are accepted around the text but not within it, padding only
    // at the very end, and a text of nothing but blanks is refused like an empty one. In the last
    // case the length is right, and only the non-ASCII character is wrong.
    struct Case { const wchar_t* text; bool ok; const char* bytes; } cases[] = {
        { L"TWFu", true, "Man" }, { L"TWE=", true, "Ma" }, { L"TQ==", true, "M" },
        { L"  TWFuTWE=\r\n", true, "ManMa" },
        { L"", false, "" }, { L"   ", false, "" }, { L"TWF", false, "" }, { L"TW=u", false, "" },
        { L"T===", false, "" }, { L"=AAA", false, "" }, { L"TQ==TWFu", false, "" },
        { L"TWFu TWFu", false, "" }, { L"TW-u", false, "" }, { L"TWF\u00e9", false, "" },
    };
    for (const Case& c : cases) {
        // The case is named by its index, since several of the texts are blank or cannot be
        // printed as narrow characters.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        std::string bytes;
        EXPECT_EQ(c.ok, DecodeBase64(c.text, bytes));
        if (c.ok) {
            EXPECT_EQ(c.bytes, bytes);
        }
    }
}

TEST(DerSignature, TakesOnlyTheStrictEncodingOfTwoPositiveIntegers)
{
    // The raw form is r followed by s, each filled up with zeros on the left to 32 bytes, so the
    // number 1 is 31 zero bytes and 0x01.
    const std::string one = std::string(31, '\0') + '\x01';
    // 0x80 has its top bit set, which DER would read as negative. It is therefore encoded in two
    // bytes, 00 80, and the extra zero must be gone from the raw form.
    const std::string high = std::string(31, '\0') + '\x80';
    // Fills all 32 bytes with the top bit clear, so DER needs no zero in front of it.
    const std::string wide = std::string(1, '\x7f') + std::string(31, '\x11');
    // The second byte counts what follows: 0x25 is 37, from 2 + 32 bytes for r and 2 + 1 for s.
    // With an r of 33 bytes it is 0x26. That r starts with 0x01, so it is truly too large and not
    // merely padded. The refused encodings matter because a looser reader would accept several
    // spellings of one signature.
    struct Case { const char* what; std::string der; bool ok; std::string raw; } cases[] = {
        { "r = s = 1", Hex("3006020101020101"), true, one + one },
        { "a leading zero that keeps the sign bit clear", Hex("300702020080020101"), true, high + one },
        { "32-byte r", Hex("3025") + Hex("0220") + wide + Hex("020101"), true, wide + one },
        { "empty", "", false, "" },
        { "truncated", Hex("30060201010201"), false, "" },
        { "a byte after the sequence", Hex("300602010102010100"), false, "" },
        { "not a sequence", Hex("3106020101020101"), false, "" },
        { "length past the end", Hex("30ff020101020101"), false, "" },
        { "indefinite length", Hex("3080020101020101"), false, "" },
        { "long form for a short length", Hex("308106020101020101"), false, "" },
        { "negative r", Hex("3006020181020101"), false, "" },
        { "a zero that is not needed", Hex("300702020001020101"), false, "" },
        { "empty r", Hex("30050200020101"), false, "" },
        { "r of 33 bytes", Hex("3026") + Hex("0221") + std::string(1, '\x01') + wide + Hex("020101"), false, "" },
        { "s missing", Hex("3003020101"), false, "" },
        { "three integers", Hex("3009020101020101020101"), false, "" },
        { "s not an integer", Hex("3006020101040101"), false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string raw;
        EXPECT_EQ(c.ok, DerSignatureToRaw(c.der, raw));
        if (c.ok) {
            EXPECT_EQ(c.raw, raw);
        }
    }
}

TEST(PublicKeyInfo, TakesAnUncompressedP256KeyOnly)
{
    std::string der;
    ASSERT_TRUE(DecodeBase64(PublicKey(L"a"), der));
    // 26 bytes of identifiers and lengths, one byte for the point's form, then 32 bytes each for X
    // and Y.
    ASSERT_EQ(91u, der.size());
    std::string blob;
    ASSERT_TRUE(PublicKeyInfoToEccBlob(der, blob));
    ASSERT_EQ(sizeof(BCRYPT_ECCKEY_BLOB) + 64, blob.size());
    const auto* pHeader = reinterpret_cast<const BCRYPT_ECCKEY_BLOB*>(blob.data());
    EXPECT_EQ(static_cast<ULONG>(BCRYPT_ECDSA_PUBLIC_P256_MAGIC), pHeader->dwMagic);
    EXPECT_EQ(32u, pHeader->cbKey);
    // Both layouts hold X and then Y, big-endian, so the 64 bytes after the form byte go over
    // unchanged behind the CNG header.
    EXPECT_EQ(der.substr(27), blob.substr(sizeof(BCRYPT_ECCKEY_BLOB)));

    // Offsets in the 91 bytes: the algorithm's identifier ends at 12, the
    // curve's at 22, the bit string's unused-bits count is at 25, the point's
    // form at 26.
    struct Case { const char* what; size_t nAt; char value; size_t nCut; std::string tail; } cases[] = {
        { "another algorithm", 12, '\x02', 0, "" },
        { "another curve", 22, '\x22', 0, "" },
        { "unused bits in the bit string", 25, '\x01', 0, "" },
        { "a compressed point", 26, '\x02', 0, "" },
        { "cut short", 0, '\x30', 1, "" },
        { "a byte after it", 0, '\x30', 0, std::string(1, '\0') },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = der;
        // The cases that change only the length write 0x30 at 0, the sequence tag that is there
        // already, so this line does nothing for them.
        bad[c.nAt] = c.value;
        bad = bad.substr(0, bad.size() - c.nCut) + c.tail;
        EXPECT_FALSE(PublicKeyInfoToEccBlob(bad, blob));
    }
}

TEST(ListSignature, VerifiesWhatOpensslSignedAndNothingElse)
{
    TempFolder temp(L"sig");
    const std::wstring list = Fixture(L"list.xml"), sigA = Fixture(L"list.xml.a.sig");
    const CString keyA = PublicKey(L"a"), keyB = PublicKey(L"b"), keyC = PublicKey(L"c");

    EXPECT_EQ(ListSignatureValid, Verify(list, sigA, { keyA }));
    // Neither a key that does not match nor a text that is no key may end the search before keyA
    // is tried.
    EXPECT_EQ(ListSignatureValid, Verify(list, sigA, { keyC, L"not a key", keyA })) << "any configured key";
    EXPECT_EQ(ListSignatureValid, Verify(list, Fixture(L"list.xml.b.sig"), { keyB })) << "a PKCS#8 key of openssl";
    EXPECT_EQ(ListSignatureNotVerified, Verify(list, sigA, { keyC }));
    // An unusable key counts as no key: the result is the same as for the empty list of keys
    // below, and not ListSignatureMalformed, which is about the signature file.
    EXPECT_EQ(ListSignatureNotVerified, Verify(list, sigA, { L"not a key" }));
    EXPECT_EQ(ListSignatureNotVerified, Verify(list, sigA, {}));
    EXPECT_EQ(ListSignatureNotVerified, Verify(Fixture(L"other.xml"), sigA, { keyA })) << "the signature of another list";

    std::string changed = ReadFile(list);
    // Flipping one bit always gives a different byte and keeps the length, so only the content can
    // give the change away.
    changed[changed.size() / 2] ^= 1;
    WriteFile(temp / L"changed.xml", changed);
    EXPECT_EQ(ListSignatureNotVerified, Verify(temp / L"changed.xml", sigA, { keyA }));

    const std::string signature = ReadFile(sigA);
    WriteFile(temp / L"empty.sig", "");
    // Without its last byte the signature is shorter than its own DER length says.
    WriteFile(temp / L"cut.sig", signature.substr(0, signature.size() - 1));
    WriteFile(temp / L"large.sig", signature + std::string(4096, '\0'));
    for (const wchar_t* pszName : { L"empty.sig", L"cut.sig", L"large.sig" }) {
        SCOPED_TRACE(testing::Message() << pszName);
        // The list and the key are the right ones here, so the result can come only from the
        // signature file.
        EXPECT_EQ(ListSignatureMalformed, Verify(list, temp / pszName, { keyA }));
    }
    // A missing file is told apart from a bad one, whether it is the signature or the list that
    // cannot be opened.
    EXPECT_EQ(ListSignatureUnreadable, Verify(list, temp / L"none.sig", { keyA }));
    EXPECT_EQ(ListSignatureUnreadable, Verify(temp / L"none.xml", sigA, { keyA }));
}

TEST(ListExpiry, IsADateThatHoldsThroughItsDay)
{
    // A date becomes year * 10000 + month * 100 + day, so 2026-12-18 gives 20261218 and dates
    // compare as plain numbers. 2000 is a leap year and 2100 is not. "+026-12-18" and "2026-1-018"
    // have the right length of ten, so length alone is not enough. The last text starts with a
    // full-width 2; the digits after it are escapes too, because \xff12 would otherwise swallow
    // them.
    struct Case { const wchar_t* text; bool ok; int date; } cases[] = {
        { L"2026-12-18", true, 20261218 }, { L"2024-02-29", true, 20240229 }, { L"2000-02-29", true, 20000229 },
        { L"2023-02-29", false, 0 }, { L"2100-02-29", false, 0 }, { L"2026-04-31", false, 0 },
        { L"2026-13-01", false, 0 }, { L"2026-00-10", false, 0 }, { L"2026-01-00", false, 0 },
        { L"0000-01-01", false, 0 }, { L"26-12-18", false, 0 }, { L"2026/12/18", false, 0 },
        { L"2026-12-18 ", false, 0 }, { L"+026-12-18", false, 0 }, { L"2026-1-018", false, 0 },
        { L"\xff12\x30\x32\x36-12-18", false, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        int nDate = 0;
        EXPECT_EQ(c.ok, ParseListExpiry(c.text, nDate));
        if (c.ok) {
            EXPECT_EQ(c.date, nDate);
        }
    }
    EXPECT_TRUE(IsListExpiryAcceptable(L"", 20261218)) << "no expiry";
    EXPECT_TRUE(IsListExpiryAcceptable(L"2026-12-18", 20261218));
    EXPECT_FALSE(IsListExpiryAcceptable(L"2026-12-18", 20261219));
    // A text that is no date is refused, and not taken for a list without an expiry.
    EXPECT_FALSE(IsListExpiryAcceptable(L"soon", 20261218));
    // The day of the run is not known here, so wide bounds check that the value has the same year,
    // month and day form as the parsed dates.
    const int nToday = TodayAsDate();
    EXPECT_GT(nToday, 20240000);
    EXPECT_LT(nToday, 29991231);
}
