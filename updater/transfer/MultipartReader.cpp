/*
 * Reads a multipart body as a state machine that takes input cut at arbitrary places. Feed drives
 * it: line by line through the preamble, a part's headers and the rest of a delimiter line, by
 * count through a part's body, and byte by byte over the delimiter that must follow. Part bytes go
 * straight from the caller's buffer to IParts, between BeginPart and EndPart. A broken rule ends
 * in Fail, which is final. The two free functions read header values: the boundary needed to build
 * a reader, and the Content-Range of a part or of a whole answer.
 */
#include "MultipartReader.h"
#include <algorithm>
#include <cstring>

namespace {
const uint64_t kMaxNumber = ~0ULL;

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Decimal digits at p, advanced past them; false without one or on overflow.
bool ReadNumber(const std::string& text, size_t& nAt, uint64_t& n)
{
    // At least one digit must stand here, so an empty number or a sign is refused and n keeps its
    // old value.
    if (nAt >= text.size() || !IsDigit(text[nAt])) return false;
    n = 0;
    for (; nAt < text.size() && IsDigit(text[nAt]); ++nAt) {
        const uint64_t nDigit = static_cast<uint64_t>(text[nAt] - '0');
        // Tested before the multiplication, because unsigned arithmetic would wrap without notice.
        // With n at 1844674407370955161 a digit 5 still fits and gives 18446744073709551615; a
        // digit 6 lowers the limit to 1844674407370955160 and is refused.
        if (n > (kMaxNumber - nDigit) / 10) return false;
        n = n * 10 + nDigit;
    }
    return true;
}

char Lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool StartsWithNoCase(const std::string& text, const char* pszPrefix)
{
    const size_t nLength = std::strlen(pszPrefix);
    if (text.size() < nLength) return false;
    for (size_t i = 0; i < nLength; ++i) {
        if (Lower(text[i]) != Lower(pszPrefix[i])) return false;
    }
    return true;
}

bool IsPadding(char ch) { return ch == ' ' || ch == '\t'; }

std::string Trimmed(const std::string& text)
{
    size_t nStart = 0, nEnd = text.size();
    while (nStart < nEnd && IsPadding(text[nStart])) ++nStart;
    while (nEnd > nStart && IsPadding(text[nEnd - 1])) --nEnd;
    return text.substr(nStart, nEnd - nStart);
}

// The characters a boundary may hold (RFC 2046); it may not end in a blank.
bool IsBoundaryText(const std::string& boundary)
{
    // The test for empty comes first because back() needs at least one character.
    if (boundary.empty() || boundary.size() > CMultipartReader::kMaxBoundary || boundary.back() == ' ') return false;
    static const char kOthers[] = "'()+_,-./:=? ";
    for (char ch : boundary) {
        const bool bAlnum = IsDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        if (!bAlnum && !std::strchr(kOthers, ch)) return false;
    }
    return true;
}
}

bool ParseByteContentRange(const std::string& value, uint64_t& nFirst, uint64_t& nLast, uint64_t& nTotal)
{
    const std::string text = Trimmed(value);
    if (!StartsWithNoCase(text, "bytes ")) return false;
    size_t nAt = 6;
    while (nAt < text.size() && text[nAt] == ' ') ++nAt;
    // Each separator is stepped over in the same test that checks it. On false the out values may
    // already be overwritten, so they mean something only after true.
    if (!ReadNumber(text, nAt, nFirst) || nAt >= text.size() || text[nAt++] != '-') return false;
    if (!ReadNumber(text, nAt, nLast) || nAt >= text.size() || text[nAt++] != '/') return false;
    // A total given as * fails here, since ReadNumber wants a digit, and so does text after the
    // total.
    if (!ReadNumber(text, nAt, nTotal) || nAt != text.size()) return false;
    return nFirst <= nLast && nLast < nTotal;
}

bool ReadByteRangesBoundary(const std::string& contentType, std::string& boundary)
{
    const std::string text = Trimmed(contentType);
    if (!StartsWithNoCase(text, "multipart/byteranges")) return false;
    size_t nAt = std::strlen("multipart/byteranges");
    // Parameters: "; name=value", the boundary among them once.
    bool bFound = false;
    while (nAt < text.size()) {
        while (nAt < text.size() && IsPadding(text[nAt])) ++nAt;
        // This also refuses a longer type name that merely starts the same way, because the
        // character after the prefix must be padding or a semicolon.
        if (nAt >= text.size() || text[nAt++] != ';') return false;
        while (nAt < text.size() && IsPadding(text[nAt])) ++nAt;
        const size_t nEquals = text.find('=', nAt);
        if (nEquals == std::string::npos) return false;
        const std::string name = Trimmed(text.substr(nAt, nEquals - nAt));
        nAt = nEquals + 1;
        std::string parameter;
        if (nAt < text.size() && text[nAt] == '"') {
            const size_t nClose = text.find('"', nAt + 1);
            if (nClose == std::string::npos) return false;
            parameter = text.substr(nAt + 1, nClose - nAt - 1);
            nAt = nClose + 1;
        } else {
            // find gives npos when this is the last parameter, and min turns that into the end of
            // the text.
            const size_t nEnd = std::min(text.find(';', nAt), text.size());
            parameter = Trimmed(text.substr(nAt, nEnd - nAt));
            nAt = nEnd;
        }
        // The length test makes the prefix comparison one of the whole name.
        if (name.size() == 8 && StartsWithNoCase(name, "boundary")) {
            if (bFound) return false;
            bFound = true;
            boundary = parameter;
        }
    }
    return bFound && IsBoundaryText(boundary);
}

CMultipartReader::CMultipartReader(const std::string& boundary, const std::vector<ByteSpan>& spans, uint64_t nTotal,
                                   IParts& parts)
    : m_delimiter("--" + boundary), m_spans(spans), m_received(spans.size(), 0), m_nTotal(nTotal), m_parts(parts)
{
    // A constructor has no result to return, so a bad boundary shows at the first Feed that
    // carries bytes, or in Problem().
    if (!IsBoundaryText(boundary)) Fail("the boundary is not one a server may send");
}

bool CMultipartReader::Fail(const std::string& problem)
{
    // The first reason is kept; a later call cannot cover it.
    if (m_state != Failed) m_problem = problem;
    m_state = Failed;
    return false;
}

bool CMultipartReader::Feed(const uint8_t* pData, size_t nSize)
{
    size_t nAt = 0;
    while (nAt < nSize) {
        switch (m_state) {
        case Failed:
            return false;
        case Body: {
            // The minimum is taken in 64 bits and only then narrowed, so a part longer than size_t
            // can hold is not cut to a wrong count.
            const size_t nTake = static_cast<size_t>(std::min<uint64_t>(m_nLeft, nSize - nAt));
            if (!m_parts.PartBytes(pData + nAt, nTake)) return Fail("a part was refused");
            nAt += nTake;
            m_nLeft -= nTake;
            if (m_nLeft == 0) {
                if (!m_parts.EndPart()) return Fail("a part was refused");
                ++m_nPartsDone;
                m_state = AfterBody;
                m_nMatched = 0;
            }
            break;
        }
        case AfterBody: {
            // CR LF and the delimiter, exactly; LF alone is taken for CR LF.
            const std::string expected = "\r\n" + m_delimiter;
            const char ch = static_cast<char>(pData[nAt++]);
            // A lone LF counts as both line end characters, so matching goes on at index 2, the
            // first dash of the delimiter. After a CR the index is 1 and the LF is matched in the
            // ordinary way.
            if (m_nMatched == 0 && ch == '\n') {
                m_nMatched = 2;
                break;
            }
            // The body was counted out from its Content-Range, so the delimiter is expected at
            // once and is not searched for. Part data that happens to contain the delimiter
            // therefore does no harm.
            if (ch != expected[m_nMatched]) return Fail("a part is longer than its Content-Range, or no delimiter follows it");
            if (++m_nMatched == expected.size()) {
                m_state = DelimiterTail;
                m_line.clear();
            }
            break;
        }
        case Epilogue:
            // m_nEpilogue never passes kMaxEpilogue, so the subtraction cannot wrap.
            if (nSize - nAt > kMaxEpilogue - m_nEpilogue) return Fail("too much follows the closing delimiter");
            m_nEpilogue += nSize - nAt;
            nAt = nSize;
            break;
        default: {
            // Lines of the preamble, of a part's headers, and the rest of a
            // delimiter's line.
            const char ch = static_cast<char>(pData[nAt++]);
            if (ch == '\n') {
                if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
                // The line is copied and the buffer emptied before TakeLine changes the state, so
                // the next state starts on an empty line.
                const std::string line = m_line;
                m_line.clear();
                if (!TakeLine(line)) return false;
                break;
            }
            // The allowance for the delimiter lets a delimiter line with padding through;
            // TakeHeaderLine holds header lines to kMaxHeaderLine itself.
            if (m_line.size() >= kMaxHeaderLine + m_delimiter.size()) return Fail("a header line is too long");
            m_line += ch;
            if (m_state == Preamble && ++m_nPreamble > kMaxPreamble + m_delimiter.size())
                return Fail("no delimiter begins the body");
            // The closing delimiter needs no line end after it.
            if (m_state == DelimiterTail && m_line == "--") {
                m_state = Epilogue;
                m_line.clear();
                if (m_nPartsDone == 0) return Fail("the body holds no part");
            }
            break;
        }
        }
    }
    return m_state != Failed;
}

int CMultipartReader::DelimiterKind(const std::string& line) const
{
    // 0: not a delimiter; 1: one before a part; 2: the closing one.
    if (line.compare(0, m_delimiter.size(), m_delimiter) != 0) return 0;
    std::string rest = line.substr(m_delimiter.size());
    int nKind = 1;
    if (rest.compare(0, 2, "--") == 0) {
        nKind = 2;
        rest = rest.substr(2);
    }
    for (char ch : rest) {
        if (!IsPadding(ch)) return 0;
    }
    return nKind;
}

bool CMultipartReader::TakeLine(const std::string& line)
{
    switch (m_state) {
    case Preamble:
        return TakePreambleLine(line);
    case Headers:
        return TakeHeaderLine(line);
    case DelimiterTail:
        // What is left of the delimiter's line: padding only.
        for (char ch : line) {
            if (!IsPadding(ch)) return Fail("a delimiter line holds more than the delimiter");
        }
        m_state = Headers;
        m_nHeaderLines = 0;
        m_bHaveRange = false;
        return true;
    default:
        return Fail("a line where none belongs");
    }
}

bool CMultipartReader::TakePreambleLine(const std::string& line)
{
    const int nKind = DelimiterKind(line);
    if (nKind == 2) return Fail("the body holds no part");
    if (nKind == 0) return true;   // preamble, bounded by kMaxPreamble
    m_state = Headers;
    m_nHeaderLines = 0;
    m_bHaveRange = false;
    return true;
}

bool CMultipartReader::TakeHeaderLine(const std::string& line)
{
    if (line.empty()) return BeginBody();
    if (++m_nHeaderLines > kMaxHeaderLines) return Fail("a part has too many header lines");
    if (line.size() > kMaxHeaderLine) return Fail("a header line is too long");
    // Other headers are skipped, though they count towards the limit on lines.
    if (!StartsWithNoCase(line, "content-range:")) return true;
    if (m_bHaveRange) return Fail("a part names two ranges");
    uint64_t nTotal = 0;
    if (!ParseByteContentRange(line.substr(std::strlen("content-range:")), m_range.nFirst, m_range.nLast, nTotal))
        return Fail("a part's Content-Range is not a range of bytes");
    if (nTotal != m_nTotal) return Fail("a part is of a resource of another length");
    m_bHaveRange = true;
    return true;
}

bool CMultipartReader::BeginBody()
{
    if (!m_bHaveRange) return Fail("a part names no range");
    // Each asked range at most once, in whatever order the server sends them.
    size_t nSpan = m_spans.size();
    for (size_t i = 0; i < m_spans.size(); ++i) {
        // Both ends must match: a part that covers only some of an asked range is refused as well.
        if (m_spans[i].nFirst == m_range.nFirst && m_spans[i].nLast == m_range.nLast) {
            nSpan = i;
            break;
        }
    }
    if (nSpan == m_spans.size()) return Fail("a part is of a range that was not asked for");
    if (m_received[nSpan]) return Fail("a range came twice");
    m_received[nSpan] = 1;
    m_nSpan = nSpan;
    // Both ends are included, so 500-999 leaves 500 bytes. The parser ensured first <= last, so at
    // least one byte is due and Body always gets to its EndPart call.
    m_nLeft = m_range.nLast - m_range.nFirst + 1;
    if (!m_parts.BeginPart(nSpan)) return Fail("a part was refused");
    m_state = Body;
    return true;
}
