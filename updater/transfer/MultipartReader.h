// CMultipartReader: a "multipart/byteranges" answer to a request for several
// ranges of one resource, read as it arrives. Every byte comes from the
// server and is held to what was asked: the boundary is 1 to 70 characters
// of the permitted set, each part's header block is bounded in lines and
// bytes, each part names one of the ranges asked for with a total equal to
// the resource's known length, each range comes at most once, and nothing
// but padding may stand between parts. A part that does not match ends the
// read as malformed before any of its bytes is handed on. Needs no Windows
// API.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One range of bytes, both ends included.
struct ByteSpan {
    uint64_t nFirst = 0;
    uint64_t nLast = 0;
};

// What "Content-Range: bytes FIRST-LAST/TOTAL" says; false for any other
// form, or for LAST before FIRST, or LAST not before TOTAL.
bool ParseByteContentRange(const std::string& value, uint64_t& nFirst, uint64_t& nLast, uint64_t& nTotal);

// The boundary of a Content-Type "multipart/byteranges; boundary=..."
// (quoted or not); false for another type or a boundary outside the rules.
bool ReadByteRangesBoundary(const std::string& contentType, std::string& boundary);

class CMultipartReader {
public:
    static const size_t kMaxBoundary = 70;
    static const size_t kMaxHeaderLine = 1024;
    static const size_t kMaxHeaderLines = 16;
    static const size_t kMaxPreamble = 1024;
    static const size_t kMaxEpilogue = 1024;

    // Where the parts' bytes go.
    class IParts {
    public:
        virtual ~IParts() = default;
        // A part of the asked range nSpan begins; false ends the read.
        virtual bool BeginPart(size_t nSpan) = 0;
        // The next bytes of that part, in order; false ends the read.
        virtual bool PartBytes(const uint8_t* pData, size_t nSize) = 0;
        // Its last byte has come.
        virtual bool EndPart() = 0;
    };

    // spans: the ranges asked for, in the order asked, none overlapping;
    // nTotal: the resource's length each part must name.
    CMultipartReader(const std::string& boundary, const std::vector<ByteSpan>& spans, uint64_t nTotal, IParts& parts);

    // The next bytes of the body; false once the body is malformed or a
    // part was refused, and from then on.
    bool Feed(const uint8_t* pData, size_t nSize);
    // The closing delimiter has come.
    bool IsComplete() const { return m_state == Epilogue; }
    // Why the read failed, for the log.
    const std::string& Problem() const { return m_problem; }
    // How many parts arrived whole.
    size_t PartsDone() const { return m_nPartsDone; }

private:
    enum State { Preamble, Headers, Body, AfterBody, DelimiterTail, Epilogue, Failed };

    bool Fail(const std::string& problem);
    // A whole line of the header region (without its line end).
    bool TakeLine(const std::string& line);
    bool TakePreambleLine(const std::string& line);
    bool TakeHeaderLine(const std::string& line);
    bool BeginBody();
    // "--" + boundary, then "--" for the close or nothing, with padding.
    int DelimiterKind(const std::string& line) const;

    std::string m_delimiter;   // "--" + boundary
    std::vector<ByteSpan> m_spans;
    std::vector<char> m_received;
    uint64_t m_nTotal;
    IParts& m_parts;
    State m_state = Preamble;
    std::string m_line;
    size_t m_nPreamble = 0;
    size_t m_nEpilogue = 0;
    size_t m_nHeaderLines = 0;
    bool m_bHaveRange = false;
    ByteSpan m_range;
    size_t m_nSpan = 0;
    uint64_t m_nLeft = 0;      // of the part's body
    size_t m_nMatched = 0;     // of "\r\n" + delimiter after a body
    size_t m_nPartsDone = 0;
    std::string m_problem;
};
