// The service pipe's message format: what the reader takes, what it refuses,
// and that a request can carry nothing but its verb.
#include "PipeMessage.h"
#include <gtest/gtest.h>

namespace {
// Takes ints so that character literals and numbers mix in one list. The cast keeps the low eight
// bits, so a value above 255 would wrap silently.
std::vector<uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<uint8_t> bytes;
    for (int n : values) bytes.push_back(static_cast<uint8_t>(n));
    return bytes;
}

// An empty vector may hand over a null pointer with size 0, so the reader has to cope with that
// pair.
PipeRead Read(const std::vector<uint8_t>& bytes, PipeMessage& message)
{
    return ReadPipeMessage(bytes.data(), bytes.size(), message);
}
}

TEST(PipeMessage, WrittenMessagesReadBack)
{
    const PipeMessage progress = MakePipeProgress(PipeProgress, PipeDownloading, 40, 7, u"bin\\quillora.exe");
    const PipeMessage answer = MakePipeAnswer(1, u"2.1.0\nFaster brushes");
    for (const PipeMessage& sent : { MakePipeRequest(PipeCheck), progress, answer, MakePipeRefusal(RefusedBusy) }) {
        PipeMessage got;
        // Asserted, because the fields of got mean nothing unless the read was complete.
        ASSERT_EQ(PipeRead::Complete, Read(WritePipeMessage(sent), got));
        EXPECT_EQ(sent.nKind, got.nKind);
        EXPECT_EQ(sent.nCode, got.nCode);
        EXPECT_EQ(sent.payload, got.payload);
    }
    // Start at -1, which no check below expects, so the reader must really set both.
    int nFile = -1, nTotal = -1;
    std::u16string file, text;
    ASSERT_TRUE(ReadPipeProgress(progress, nFile, nTotal, file));
    EXPECT_EQ(40, nFile);
    EXPECT_EQ(7, nTotal);
    EXPECT_EQ(u"bin\\quillora.exe", file);
    ASSERT_TRUE(ReadPipeAnswer(answer, text));
    EXPECT_EQ(u"2.1.0\nFaster brushes", text);
}

TEST(PipeMessage, ReaderRefusesWhatIsNotOneMessage)
{
    struct Case { const char* what; std::vector<uint8_t> bytes; PipeRead nExpected; };
    std::vector<uint8_t> longest = WritePipeMessage(MakePipeRequest(PipeStatus));
    // The payload length sits in header bytes 6 and 7, low byte first. The header is 8 bytes, so
    // filling up to kMaxPipeMessage gives exactly the length declared here.
    longest[6] = static_cast<uint8_t>(kMaxPipePayload & 0xFF);
    longest[7] = static_cast<uint8_t>(kMaxPipePayload >> 8);
    longest.resize(kMaxPipeMessage, 'a');
    std::vector<uint8_t> overlong = longest;
    // Only the low byte is rewritten, which is enough while kMaxPipePayload + 1 does not carry
    // into byte 7. One byte is appended as well, so declared and actual length agree and only the
    // bound is broken.
    overlong[6] = static_cast<uint8_t>((kMaxPipePayload + 1) & 0xFF);
    overlong.push_back('a');
    // Incomplete means the bytes so far could still grow into a message: a declared length of 4
    // needs 12 bytes and 9 are there. A wrong byte is Malformed at once, even in a two-byte input,
    // and so is a ninth byte after a declared length of 0.
    const Case cases[] = {
        { "empty", {}, PipeRead::Incomplete },
        { "half a header", Bytes({ 'Q', 'U', 'P' }), PipeRead::Incomplete },
        { "a header without its payload", Bytes({ 'Q', 'U', 'P', '1', 1, 0, 4, 0, 'a' }), PipeRead::Incomplete },
        { "garbage", Bytes({ 'G', 'E', 'T', ' ', '/', ' ', 'H', 'T' }), PipeRead::Malformed },
        { "garbage shorter than a header", Bytes({ 'Q', 'X' }), PipeRead::Malformed },
        { "another version", Bytes({ 'Q', 'U', 'P', '2', 1, 0, 0, 0 }), PipeRead::Malformed },
        { "bytes after the payload", Bytes({ 'Q', 'U', 'P', '1', 1, 0, 0, 0, 0 }), PipeRead::Malformed },
        { "a length beyond the bound", overlong, PipeRead::Malformed },
        { "the longest message", longest, PipeRead::Complete },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipeMessage message;
        EXPECT_EQ(c.nExpected, Read(c.bytes, message));
    }
    std::vector<uint8_t> beyond(kMaxPipeMessage + 1, 'Q');
    PipeMessage message;
    EXPECT_EQ(PipeRead::Malformed, Read(beyond, message));
}

TEST(PipeMessage, ARequestIsItsVerbAlone)
{
    auto WithPayload = [](PipeKind nVerb, const std::u16string& text) {
        PipeMessage message = MakePipeRequest(nVerb);
        AppendPipeText(message.payload, text);
        return message;
    };
    PipeMessage withCode = MakePipeRequest(PipeInstall);
    withCode.nCode = 1;
    // nRefusal is compared for refused rows only; in accepted rows it is a filler.
    struct Case { const char* what; PipeMessage message; bool bAccepted; PipeRefusalCode nRefusal; };
    const Case cases[] = {
        { "check", MakePipeRequest(PipeCheck), true, RefusedMalformed },
        { "cancel", MakePipeRequest(PipeCancel), true, RefusedMalformed },
        { "a path", WithPayload(PipeInstall, u"C:\\Windows\\System32"), false, RefusedPayload },
        { "a URL", WithPayload(PipeDownload, u"http://127.0.0.1:1/evil/"), false, RefusedPayload },
        { "a key in the code", withCode, false, RefusedPayload },
        { "a reply's kind", MakePipeAnswer(1, u""), false, RefusedNotAVerb },
        { "kind 0", MakePipeRequest(static_cast<PipeKind>(0)), false, RefusedNotAVerb },
        { "kind 6", MakePipeRequest(static_cast<PipeKind>(6)), false, RefusedNotAVerb },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No refused row expects this starting value, so a refusal that leaves the code unset
        // fails the test.
        PipeRefusalCode nRefusal = RefusedMalformed;
        EXPECT_EQ(c.bAccepted, AcceptPipeRequest(c.message, nRefusal));
        if (!c.bAccepted) EXPECT_EQ(c.nRefusal, nRefusal);
    }
}

TEST(PipeMessage, TextsHoldNoControlCharacters)
{
    // Written: cut to the payload, control characters but the line feed blanked.
    PipeMessage answer = MakePipeAnswer(0, u"1.0\r\n\x1b[2J");
    std::u16string text;
    ASSERT_TRUE(ReadPipeAnswer(answer, text));
    // Blanking is one for one: the carriage return and the escape each become a space, the line
    // feed stays, and the length remains nine units.
    EXPECT_EQ(u"1.0 \n [2J", text);
    // This many units take two bytes each, twice what fits, so the text must be cut.
    const PipeMessage longest = MakePipeAnswer(0, std::u16string(kMaxPipePayload, u'x'));
    EXPECT_EQ(kMaxPipePayload, longest.payload.size());
    EXPECT_FALSE(WritePipeMessage(longest).empty());

    // Read: any such unit, a zero, or half a unit refuses the text.
    struct Case { const char* what; std::vector<uint8_t> bytes; bool bRead; };
    // Units are stored low byte first: 0xAC, 0x20 is U+20AC, and 0x85, 0 is U+0085.
    const Case cases[] = {
        { "plain", Bytes({ 'a', 0, '\n', 0, 0xAC, 0x20 }), true },
        { "a zero", Bytes({ 'a', 0, 0, 0 }), false },
        { "a carriage return", Bytes({ '\r', 0 }), false },
        { "a C1 control", Bytes({ 0x85, 0 }), false },
        { "half a unit", Bytes({ 'a', 0, 'b' }), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::u16string read;
        EXPECT_EQ(c.bRead, ReadPipeText(c.bytes.data(), c.bytes.size(), read));
    }

    // Progress gives percentages no higher than 100 and no phase it lacks.
    PipeMessage progress = MakePipeProgress(PipeState, PipeInstalling, 250, -3, u"");
    int nFile = 0, nTotal = 0;
    std::u16string file;
    ASSERT_TRUE(ReadPipeProgress(progress, nFile, nTotal, file));
    // The writer clamps: 250 becomes 100 and -3 becomes 0.
    EXPECT_EQ(100, nFile);
    EXPECT_EQ(0, nTotal);
    // Set directly in the payload, past the writer's clamp, to show that the reader checks the
    // range itself.
    progress.payload[1] = 101;
    EXPECT_FALSE(ReadPipeProgress(progress, nFile, nTotal, file));
    // Valid again, so the next refusal can only come from the phase in nCode.
    progress.payload[1] = 0;
    progress.nCode = PipeInstalling + 1;
    EXPECT_FALSE(ReadPipeProgress(progress, nFile, nTotal, file));
}
