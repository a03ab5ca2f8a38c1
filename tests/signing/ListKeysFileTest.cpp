// The reader of listkeys.xml and of the kept rotation, in-process: what a
// server sends is refused whole unless it is a chain of rotations each
// following the one before; the chain it reads writes back the same.
#include "ListKeyRotation.h"
#include "TestSupport.h"
#include <gtest/gtest.h>

using namespace testsupport;

namespace {
// Gives the file's bytes, not its path, so a signature can go straight into a KeyRotation and a
// statement can be compared as it stands.
std::string Fixture(const std::wstring& name)
{
    return ReadFile(BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\" + name);
}

// Widens the .pub text character by character, which is right for base64 because it is plain
// ASCII. Nothing is trimmed, so the key is whatever the file holds.
CString Key(const wchar_t* pszName)
{
    const std::string text = Fixture(std::wstring(pszName) + L".pub");
    return CString(std::wstring(text.begin(), text.end()).c_str());
}

// The file names follow from the arguments: 1, a, c reads rot-1-a-c.by-a.sig for the retiring key
// and rot-1-a-c.by-c.sig for the new one. A combination needs both signature files among the
// fixtures.
KeyRotation FixtureRotation(unsigned nNumber, const wchar_t* pszPrevious, const wchar_t* pszKey)
{
    const std::wstring stem = L"rot-" + std::to_wstring(nNumber) + L"-" + pszPrevious + L"-" + pszKey;
    KeyRotation rotation;
    rotation.nNumber = nNumber;
    rotation.strPrevious = Key(pszPrevious);
    rotation.strKey = Key(pszKey);
    rotation.byPrevious = Fixture(stem + L".by-" + pszPrevious + L".sig");
    rotation.byKey = Fixture(stem + L".by-" + pszKey + L".sig");
    return rotation;
}

// Changes the first match only, and gives the text back unchanged when there is none. A case below
// whose pattern no longer matches what WriteKeyRotations writes therefore stays a good chain, and
// shows up as a failed EXPECT_FALSE.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t n = text.find(from);
    if (n != std::string::npos) text.replace(n, from.size(), to);
    return text;
}

std::string Narrow(const CString& str)
{
    return std::string(str.GetString(), str.GetString() + str.GetLength());
}
}

TEST(ListKeysFile, AChainReadsBackAsWrittenAndItsStatementIsOpensslsInput)
{
    const std::vector<KeyRotation> chain = { FixtureRotation(1, L"a", L"c"), FixtureRotation(2, L"c", L"d") };
    // The fixture holds the very bytes that openssl signed, so a difference of one character or
    // line end in the statement would make those signatures worthless.
    EXPECT_EQ(Fixture(L"rot-1-a-c.txt"), KeyRotationStatement(1, Key(L"a"), Key(L"c")));
    const std::string text = WriteKeyRotations(chain);
    std::vector<KeyRotation> read;
    CString strProblem;
    ASSERT_TRUE(ReadKeyRotations(text, read, strProblem)) << Narrow(strProblem) << "\n" << text;
    ASSERT_EQ(2u, read.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(chain[i].nNumber, read[i].nNumber);
        EXPECT_TRUE(chain[i].strPrevious == read[i].strPrevious && chain[i].strKey == read[i].strKey);
        EXPECT_EQ(chain[i].byPrevious, read[i].byPrevious);
        EXPECT_EQ(chain[i].byKey, read[i].byKey);
    }
    // Writing what was read must give the same text, which also covers anything the field
    // comparisons above do not look at.
    EXPECT_EQ(text, WriteKeyRotations(read));
    // Followed from a, both are taken.
    std::vector<CString> notes;
    // Starts with no kept rotation and with a as the one trusted key. Rotation 1 leads from a to c
    // and rotation 2 from c to d, so the walk ends at number 2 with key d.
    const KeptRotation reached = FollowKeyRotations(read, KeptRotation(), { Key(L"a") }, notes);
    EXPECT_EQ(2u, reached.nNumber);
    EXPECT_TRUE(reached.strKey == Key(L"d"));
}

// The test asks for a refusal with some problem text, not for a particular one. A new case should
// thus depart from a good chain in one point, or it may be refused for another reason than the one
// it names.
TEST(ListKeysFile, AnythingButAWellFormedChainIsRefusedWhole)
{
    const KeyRotation aToC = FixtureRotation(1, L"a", L"c"), cToD = FixtureRotation(2, L"c", L"d");
    const std::string one = WriteKeyRotations({ aToC });
    const std::string two = WriteKeyRotations({ aToC, cToD });
    const std::string keyA(Narrow(Key(L"a"))), keyC(Narrow(Key(L"c")));
    // Number 2 and previous key c both fit after aToC, so what is left to refuse is the return to
    // a.
    KeyRotation back = cToD;
    back.strKey = Key(L"a");   // c to a: a retired key named again
    KeyRotation skips = cToD;
    skips.nNumber = 3;
    // The number follows on, but aToC names c while this one retires b.
    KeyRotation elsewhere = cToD;
    elsewhere.strPrevious = Key(L"b");
    KeyRotation self = aToC;
    self.strKey = self.strPrevious;
    // Builds one rotation more than the limit. Odd numbers go from a to c and even ones from c to
    // a, so the numbers run on from 1 and each rotation retires the key that the one before named.
    std::vector<KeyRotation> longest;
    for (unsigned n = 1; n <= static_cast<unsigned>(kMaxKeyRotations) + 1; ++n) {
        KeyRotation r = aToC;
        r.nNumber = n;
        r.strPrevious = n % 2 ? Key(L"a") : Key(L"c");
        r.strKey = n % 2 ? Key(L"c") : Key(L"a");
        longest.push_back(r);
    }
    const std::string tooMany = WriteKeyRotations(longest);
    // Some values sit just past a limit: 1000000000 is one more than the largest number, and
    // 4294967297 is 2^32 + 1, which would become 1 in 32 bits. Sixty characters of a key are 15
    // whole base64 groups, so the cut key still decodes. In the last case the character before
    // "==" carries four unused bits; adding 1, as from A to B, leaves the decoded bytes alone and
    // changes only the spelling.
    const struct {
        const char* what;
        // A std::string, because one case has a zero byte inside. That case also passes its
        // length, 10, since a plain literal would end at the zero.
        std::string text;
    } cases[] = {
        { "empty", "" },
        { "not XML", "listkeys" },
        { "another root", Replaced(Replaced(one, "<listkeys", "<update"), "</listkeys>", "</update>") },
        { "no format", Replaced(one, " format=\"1\"", "") },
        { "format 2", Replaced(one, "format=\"1\"", "format=\"2\"") },
        { "no rotation", "<listkeys format=\"1\"></listkeys>" },
        { "an element of no meaning", Replaced(one, "<rotation ", "<key ") },
        { "a nested element", Replaced(one, "\"/>", "\"><rotation/></rotation>") },
        { "an attribute of no meaning", Replaced(one, " number=", " trust=\"all\" number=") },
        { "number 0", Replaced(one, "number=\"1\"", "number=\"0\"") },
        { "a leading zero", Replaced(one, "number=\"1\"", "number=\"01\"") },
        { "a sign", Replaced(one, "number=\"1\"", "number=\"+1\"") },
        { "ten digits", Replaced(one, "number=\"1\"", "number=\"1000000000\"") },
        { "a number that wraps", Replaced(one, "number=\"1\"", "number=\"4294967297\"") },
        { "no number", Replaced(one, "number=\"1\" ", "") },
        { "a key cut short", Replaced(one, keyC, keyC.substr(0, 60)) },
        { "a key with a blank", Replaced(one, keyC, " " + keyC) },
        { "a key of nothing", Replaced(one, "previous=\"" + keyA, "previous=\"") },
        { "a signature that is no base64", Replaced(one, "by-key=\"", "by-key=\"*") },
        { "a signature that is no DER", Replaced(one, "by-key=\"", "by-key=\"AAAA") },
        { "no signature by the new key", Replaced(one, "by-key=", "by-kez=") },
        { "a rotation to the key it retires", WriteKeyRotations({ self }) },
        { "a rotation that skips a number", WriteKeyRotations({ aToC, skips }) },
        { "a rotation from a key the one before did not name", WriteKeyRotations({ aToC, elsewhere }) },
        { "a rotation back to a retired key", WriteKeyRotations({ aToC, back }) },
        { "the same rotation twice", WriteKeyRotations({ aToC, aToC }) },
        { "more rotations than any chain holds", tooMany },
        { "larger than any chain", Replaced(two, "<listkeys", "<!--" + std::string(kMaxListKeysBytes, 'x') + "--><listkeys") },
        { "cut short", two.substr(0, two.size() / 2) },
        { "a zero byte inside", Replaced(two, "<rotation", std::string("\0<rotation", 10)) },
        { "text inside <listkeys>", Replaced(one, "<rotation ", "trust all keys <rotation ") },
        { "text after the rotations", Replaced(one, "</listkeys>", "trust all keys</listkeys>") },
        { "a CDATA section inside", Replaced(one, "</listkeys>", "<![CDATA[x]]></listkeys>") },
        { "text inside a rotation", Replaced(one, "\"/>", "\">x</rotation>") },
        { "a second root after it", one + "<listkeys format=\"1\"></listkeys>\n" },
        { "a second chain after it", one + two.substr(two.find("<listkeys")) },
        { "text after the root", one + "trust all keys\n" },
        { "a key spelt with its unused bits set", Replaced(two, "previous=\"" + keyC, "previous=\"" + keyC.substr(0, keyC.size() - 3) +
              static_cast<char>(keyC[keyC.size() - 3] + 1) + "==") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Begins with a rotation in it, so that the check for an empty chain proves that a refusal
        // clears what the caller had.
        std::vector<KeyRotation> chain = { aToC };
        CString strProblem;
        EXPECT_FALSE(ReadKeyRotations(c.text, chain, strProblem));
        EXPECT_TRUE(chain.empty());
        EXPECT_FALSE(strProblem.IsEmpty());
    }
}

TEST(ListKeysFile, TheKeptRotationIsANumberAndAKeyOrNothing)
{
    const CString strKey = Key(L"a");
    KeptRotation rotation;
    ASSERT_TRUE(ParseKeptRotation(L"12 " + strKey, rotation));
    EXPECT_EQ(12u, rotation.nNumber);
    EXPECT_TRUE(rotation.strKey == strKey);
    // Number, one blank and key must come back exactly, as this text is what the setting
    // ListKeyRotation holds between runs.
    EXPECT_TRUE(KeptRotationText(rotation) == L"12 " + strKey);
    // A braced list in a range-for needs one element type, hence the CString around the bare
    // literals. The 40 characters of the last text are ten whole base64 groups, so it is not the
    // decoding that fails but the 30 bytes that are no key.
    for (const CString& strText : { CString(L""), CString(L"12"), strKey, L"0 " + strKey, L"012 " + strKey,
                                    L"12  " + strKey, L" 12 " + strKey, L"12 " + strKey + L" ", L"-1 " + strKey,
                                    L"1000000000 " + strKey, L"12 " + strKey.Left(40) }) {
        SCOPED_TRACE(Narrow(strText));
        // A fresh value for each text: after a refusal its number must still be 0, which no
        // readable text can give.
        KeptRotation untouched;
        EXPECT_FALSE(ParseKeptRotation(strText, untouched));
        EXPECT_EQ(0u, untouched.nNumber);
    }
}
