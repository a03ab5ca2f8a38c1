// The reader of "multipart/byteranges" answers: what a server sends for the
// ranges asked is handed on part by part, and anything else ends the read
// before a byte of the offending part is handed on.
#include "MultipartReader.h"
#include <gtest/gtest.h>

namespace {
const std::string kBoundary = "b0und";
// Positions count from 0, so 999 is the last valid one for a resource of this length.
const uint64_t kTotal = 1000;

// Stores what the reader hands on and checks that the calls nest: a part begins only when none is
// open, and bytes come only inside one. Each callback returns true, so a read can end early only
// by the reader's own decision.
struct Recorded : CMultipartReader::IParts {
    std::vector<std::pair<size_t, std::string>> parts;   // span, bytes
    bool bOpen = false;
    bool BeginPart(size_t nSpan) override
    {
        EXPECT_FALSE(bOpen);
        parts.emplace_back(nSpan, std::string());
        bOpen = true;
        return true;
    }
    bool PartBytes(const uint8_t* p, size_t n) override
    {
        EXPECT_TRUE(bOpen);
        // The bytes of one part may come in several calls; joining them makes the result
        // independent of how the body was sliced.
        parts.back().second.append(reinterpret_cast<const char*>(p), n);
        return true;
    }
    bool EndPart() override
    {
        bOpen = false;
        return true;
    }
};

// Builds one part with its delimiter in front. The CR LF before the dashes belongs to the
// delimiter and not to the bytes of the part before it. Nothing is checked against the range, so
// the tests can build wrong parts, such as five bytes for the range 0-3. An extra header has to
// bring its own CR LF.
std::string Part(uint64_t nFirst, uint64_t nLast, const std::string& bytes, uint64_t nTotal = kTotal,
                 const std::string& extraHeader = "")
{
    return "\r\n--" + kBoundary + "\r\nContent-Type: application/octet-stream\r\n" + extraHeader +
           "Content-Range: bytes " + std::to_string(nFirst) + "-" + std::to_string(nLast) + "/" +
           std::to_string(nTotal) + "\r\n\r\n" + bytes;
}

std::string Close() { return "\r\n--" + kBoundary + "--\r\n"; }

// Both ends are inclusive, so the spans are 4, 3 and 2 bytes long. A part is reported by its index
// in this list, whatever order the server chose.
const std::vector<ByteSpan> kAsked = { { 0, 3 }, { 10, 12 }, { 500, 501 } };

// Feeds the body in slices of nSlice bytes; the reader's verdict.
bool Read(const std::string& body, size_t nSlice, Recorded& recorded, bool& bComplete)
{
    CMultipartReader reader(kBoundary, kAsked, kTotal, recorded);
    bool bFed = true;
    // Stops at the first slice the reader refuses. The last slice may be shorter: 10 bytes in
    // slices of 7 go in as 7 and 3. nSlice must not be 0, or the loop would never advance.
    for (size_t nAt = 0; nAt < body.size() && bFed; nAt += nSlice) {
        const size_t n = std::min(nSlice, body.size() - nAt);
        bFed = reader.Feed(reinterpret_cast<const uint8_t*>(body.data()) + nAt, n);
    }
    // Asked separately because a successful Feed only says that nothing was wrong so far; a body
    // that breaks off in the middle is accepted but not complete.
    bComplete = reader.IsComplete();
    return bFed;
}
}

TEST(MultipartReader, PartsOfTheRangesAskedAreHandedOnInAnyOrderAndAnySlicing)
{
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::pair<size_t, std::string>> expected;
    } cases[] = {
        { "in the order asked", Part(0, 3, "abcd") + Part(10, 12, "xyz") + Part(500, 501, "!!") + Close(),
          { { 0, "abcd" }, { 1, "xyz" }, { 2, "!!" } } },
        { "in another order, matched by range", Part(500, 501, "!!") + Part(0, 3, "abcd") + Close(),
          { { 2, "!!" }, { 0, "abcd" } } },
        { "without the CR LF before the first delimiter, with LF line ends and a preamble",
          "preamble text\n--" + kBoundary + "\nContent-Range: bytes 10-12/1000\n\nxyz\r\n--" + kBoundary + "--",
          { { 1, "xyz" } } },
        { "a part's bytes that look like a delimiter",
          Part(0, 3, "\r\n--") + Part(10, 12, "--b") + Close(), { { 0, "\r\n--" }, { 1, "--b" } } },
        { "padding after a delimiter and an epilogue",
          "\r\n--" + kBoundary + " \t\r\nContent-range: bytes 0-3/1000\r\n\r\nabcd" + Close() + "epilogue",
          { { 0, "abcd" } } },
    };
    for (const Case& c : cases) {
        // The whole body at once, single bytes, and sevens. CR LF, two dashes and the boundary
        // make 9 bytes, so slices of 1 and 7 always cut through such a delimiter and the reader
        // has to carry its state across calls.
        for (size_t nSlice : { c.body.size(), size_t(1), size_t(7) }) {
            SCOPED_TRACE(std::string(c.what) + ", slices of " + std::to_string(nSlice));
            Recorded recorded;
            bool bComplete = false;
            EXPECT_TRUE(Read(c.body, nSlice, recorded, bComplete));
            EXPECT_TRUE(bComplete);
            // Two of the cases below three parts still count as complete: a server may leave out
            // ranges, as long as those it sends were asked for.
            EXPECT_EQ(c.expected, recorded.parts);
        }
    }
}

TEST(MultipartReader, ABodyOutsideWhatWasAskedEndsTheReadBeforeThePartsBytes)
{
    // One character more than the longest boundary allowed, which is 70.
    const std::string longBoundary(71, 'x');
    struct Case {
        const char* what;
        std::string body;
        // Counts parts received in full. A part longer than its range therefore counts: its four
        // bytes are handed on, and the fault is the fifth byte, where a delimiter has to follow.
        // The range of huge numbers ends at 2^64 - 1, where computing its length as last minus
        // first plus one would wrap to 0.
        size_t nPartsHandedOn;   // before the fault
    } cases[] = {
        { "a range not asked for", Part(0, 3, "abcd") + Part(11, 12, "yz") + Close(), 1 },
        { "a range that overlaps one asked", Part(0, 4, "abcde") + Close(), 0 },
        { "a range twice", Part(0, 3, "abcd") + Part(0, 3, "abcd") + Close(), 1 },
        { "a resource of another length", Part(0, 3, "abcd", 999) + Close(), 0 },
        { "a part longer than its range", Part(0, 3, "abcdE") + Close(), 1 },
        { "a part without a range", "\r\n--" + kBoundary + "\r\nContent-Type: x\r\n\r\nabcd" + Close(), 0 },
        { "a part with two ranges", Part(0, 3, "abcd", kTotal, "Content-Range: bytes 0-3/1000\r\n") + Close(), 0 },
        { "a range backwards", Part(3, 0, "abcd") + Close(), 0 },
        { "a range at the total", Part(10, 1000, "x") + Close(), 0 },
        { "a range of huge numbers", Part(0, 18446744073709551615ULL, "x") + Close(), 0 },
        { "text on the delimiter's line", "\r\n--" + kBoundary + "junk\r\nContent-Range: bytes 0-3/1000\r\n\r\nabcd" + Close(), 0 },
        { "a close without any part", Close(), 0 },
        { "a preamble without end", std::string(4096, 'p'), 0 },
        { "a header line without end", "\r\n--" + kBoundary + "\r\n" + std::string(4096, 'h'), 0 },
        { "too many header lines",
          "\r\n--" + kBoundary + "\r\n" + [] { std::string s; for (int i = 0; i < 20; ++i) s += "X-A: 1\r\n"; return s; }() +
              "Content-Range: bytes 0-3/1000\r\n\r\nabcd" + Close(), 0 },
        { "an endless epilogue", Part(0, 3, "abcd") + Close() + std::string(4096, 'e'), 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorded recorded;
        bool bComplete = false;
        EXPECT_FALSE(Read(c.body, c.body.size(), recorded, bComplete));
        size_t nWhole = 0;
        for (const auto& part : recorded.parts) {
            // Only parts that matched were begun, and each only with its own bytes.
            const ByteSpan& span = kAsked[part.first];
            EXPECT_LE(part.second.size(), span.nLast - span.nFirst + 1);
            // With inclusive ends the length is last minus first plus one, so 0-3 is whole at 4
            // bytes. A part that was begun but broke off is not counted.
            if (part.second.size() == span.nLast - span.nFirst + 1) ++nWhole;
        }
        EXPECT_EQ(c.nPartsHandedOn, nWhole);
    }
    // A boundary beyond 70 characters, or with characters outside the rules, is refused at once.
    for (const std::string& boundary : { longBoundary, std::string("a\"b"), std::string(), std::string("ends ") }) {
        Recorded recorded;
        CMultipartReader reader(boundary, kAsked, kTotal, recorded);
        // The body opens with a delimiter that matches the boundary given, so the refusal can only
        // be due to the boundary itself.
        const std::string body = "\r\n--" + boundary + "\r\n";
        EXPECT_FALSE(reader.Feed(reinterpret_cast<const uint8_t*>(body.data()), body.size())) << boundary;
    }
}

TEST(MultipartReader, TheBoundaryAndTheContentRangeAreReadOnlyInTheirOwnForm)
{
    // The last entry's literal is split in two because a hex escape takes in all hex digits that
    // follow: written in one piece, the b would become part of the character code.
    struct Case {
        const char* contentType;
        const char* boundary;   // null: refused
    } types[] = {
        { "multipart/byteranges; boundary=abc", "abc" },
        { "Multipart/ByteRanges;boundary=\"a b:c\"", "a b:c" },
        { "multipart/byteranges; charset=x; boundary=abc", "abc" },
        { "multipart/mixed; boundary=abc", nullptr },
        { "multipart/byteranges", nullptr },
        { "multipart/byteranges; boundary=", nullptr },
        { "multipart/byteranges; boundary=abc; boundary=def", nullptr },
        { "multipart/byteranges; boundary=\"abc", nullptr },
        { "multipart/byteranges; boundary=a\x01" "b", nullptr },
    };
    for (const Case& c : types) {
        std::string boundary;
        const bool bRead = ReadByteRangesBoundary(c.contentType, boundary);
        EXPECT_EQ(c.boundary != nullptr, bRead) << c.contentType;
        // Compared only when a boundary was both expected and read, which keeps the null pointer
        // of the refused rows out of the string comparison.
        if (c.boundary && bRead) EXPECT_EQ(c.boundary, boundary) << c.contentType;
    }
    struct Range {
        const char* text;
        bool bValid;
        // Looked at only in valid rows. The last position must lie below the total: 0-9/10 is the
        // full ten bytes, while 0-10/10 is refused. The row with twenty nines exceeds
        // 18446744073709551615, the largest 64-bit value, and must be refused and not wrapped.
        uint64_t nFirst, nLast, nTotal;
    } ranges[] = {
        { "bytes 0-9/10", true, 0, 9, 10 },
        { " bytes 5-5/6 ", true, 5, 5, 6 },
        { "bytes 0-9/*", false, 0, 0, 0 },
        { "bytes */10", false, 0, 0, 0 },
        { "bytes 5-4/10", false, 0, 0, 0 },
        { "bytes 0-10/10", false, 0, 0, 0 },
        { "bytes -1-9/10", false, 0, 0, 0 },
        { "bytes 0-9/10x", false, 0, 0, 0 },
        { "bytes 0-99999999999999999999/10", false, 0, 0, 0 },
        { "octets 0-9/10", false, 0, 0, 0 },
    };
    for (const Range& r : ranges) {
        uint64_t nFirst = 0, nLast = 0, nTotal = 0;
        EXPECT_EQ(r.bValid, ParseByteContentRange(r.text, nFirst, nLast, nTotal)) << r.text;
        if (r.bValid) {
            EXPECT_EQ(r.nFirst, nFirst);
            EXPECT_EQ(r.nLast, nLast);
            EXPECT_EQ(r.nTotal, nTotal);
        }
    }
}
