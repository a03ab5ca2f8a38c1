#include "ListShape.h"
#include <cstring>

namespace {
// Follows the parser's own reading of markup (which differs from XML in
// places), so that the depth measured here is the depth it will reach.
class CShapeScanner {
public:
    CShapeScanner(const char* pText, size_t nLength)
        : m_p(pText), m_pEnd(pText + strnlen(pText, nLength))
    {
    }

    ListShape Scan()
    {
        m_shape.bMeasured = CheckBytes() && ScanDocument();
        return m_shape;
    }

private:
    static bool IsSpace(unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
    static bool IsNameStart(unsigned char ch) { return ch >= 127 || ch == '_' || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
    static bool IsNameChar(unsigned char ch)
    {
        return IsNameStart(ch) || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == ':';
    }
    static bool IsAlnum(unsigned char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

    unsigned char At(const char* p) const { return p < m_pEnd ? static_cast<unsigned char>(*p) : 0; }
    bool Starts(const char* p, const char* pszWhat) const
    {
        size_t n = strlen(pszWhat);
        return static_cast<size_t>(m_pEnd - p) >= n && memcmp(p, pszWhat, n) == 0;
    }
    bool StartsNoCase(const char* p, const char* pszWhat) const
    {
        size_t n = strlen(pszWhat);
        if (static_cast<size_t>(m_pEnd - p) < n) return false;
        for (size_t i = 0; i < n; ++i) {
            char ch = p[i];
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
            if (ch != pszWhat[i]) return false;
        }
        return true;
    }

    // The parser steps over a UTF-8 lead byte and the bytes it announces,
    // and over "&#" up to the next ";", whatever lies between: refuse any
    // text where that would swallow markup.
    bool CheckBytes() const
    {
        for (const char* p = m_p; p < m_pEnd; ++p) {
            const unsigned char ch = static_cast<unsigned char>(*p);
            const int nFollow = ch >= 0xC2 && ch <= 0xDF ? 1 : ch >= 0xE0 && ch <= 0xEF ? 2 : ch >= 0xF0 && ch <= 0xF4 ? 3 : 0;
            for (int i = 1; i <= nFollow; ++i) {
                if ((At(p + i) & 0xC0) != 0x80) return false;
            }
            if (ch == '&' && At(p + 1) == '#') {
                const char* q = p + 2;
                while (IsAlnum(At(q)) && q - p < 16) ++q;
                if (At(q) != ';') return false;
            }
        }
        return true;
    }

    const char* SkipSpace(const char* p) const
    {
        while (p < m_pEnd) {
            if (At(p) == 0xEF && At(p + 1) == 0xBB && At(p + 2) == 0xBF) p += 3;
            else if (At(p) == 0xEF && At(p + 1) == 0xBF && (At(p + 2) == 0xBE || At(p + 2) == 0xBF)) p += 3;
            else if (IsSpace(At(p))) ++p;
            else break;
        }
        return p;
    }

    // Past the first occurrence of pszEnd, or null when there is none.
    const char* SkipPast(const char* p, const char* pszEnd) const
    {
        for (; p < m_pEnd; ++p) {
            if (Starts(p, pszEnd)) return p + strlen(pszEnd);
        }
        return nullptr;
    }

    bool ScanDocument()
    {
        const char* p = m_p;
        for (;;) {
            p = SkipSpace(p);
            // The parser stops at the first text outside any element.
            if (p >= m_pEnd || *p != '<') return true;
            p = ScanMarkup(p, 1);
            if (!p) return false;
        }
    }

    // One construct that begins with "<" at element depth nDepth (1 for the
    // document level); returns the position after it, or null where the
    // parser fails.
    const char* ScanMarkup(const char* p, int nDepth)
    {
        ++m_shape.nNodes;
        if (StartsNoCase(p, "<?xml")) return ScanDeclaration(p + 5);
        if (Starts(p, "<!--")) {
            // An open comment runs to the end of the text.
            const char* q = SkipPast(p + 4, "-->");
            return q ? q : m_pEnd;
        }
        if (Starts(p, "<![CDATA[")) return SkipPast(p + 9, "]]>");
        if (IsNameStart(At(p + 1))) return ScanElement(p + 1, nDepth);
        // Anything else up to the next ">".
        const char* q = static_cast<const char*>(memchr(p, '>', static_cast<size_t>(m_pEnd - p)));
        return q ? q + 1 : m_pEnd;
    }

    const char* ScanDeclaration(const char* p)
    {
        while (p < m_pEnd) {
            if (*p == '>') return p + 1;
            p = SkipSpace(p);
            if (p >= m_pEnd) return nullptr;
            if (StartsNoCase(p, "version") || StartsNoCase(p, "encoding") || StartsNoCase(p, "standalone")) {
                p = ScanAttribute(p);
                if (!p) return nullptr;
            } else {
                while (p < m_pEnd && *p != '>' && !IsSpace(At(p))) ++p;
            }
        }
        return nullptr;
    }

    // name = value, the value quoted or up to a blank, "/" or ">".
    const char* ScanAttribute(const char* p)
    {
        p = SkipSpace(p);
        if (!IsNameStart(At(p))) return nullptr;
        while (IsNameChar(At(p))) ++p;
        p = SkipSpace(p);
        if (At(p) != '=') return nullptr;
        p = SkipSpace(p + 1);
        if (p >= m_pEnd) return nullptr;
        if (*p == '\'' || *p == '"') {
            const char* q = static_cast<const char*>(memchr(p + 1, *p, static_cast<size_t>(m_pEnd - p - 1)));
            return q && q + 1 < m_pEnd ? q + 1 : nullptr;
        }
        for (; p < m_pEnd && !IsSpace(At(p)) && *p != '/' && *p != '>'; ++p) {
            if (*p == '\'' || *p == '"') return nullptr;
        }
        return p < m_pEnd ? p : nullptr;
    }

    const char* ScanElement(const char* p, int nDepth)
    {
        if (nDepth > m_shape.nMaxDepth) m_shape.nMaxDepth = nDepth;
        // Deeper than the limit is refused whatever follows; no need to read on.
        if (nDepth > kMaxListNesting) return nullptr;
        while (IsNameChar(At(p))) ++p;
        int nAttributes = 0;
        for (;;) {
            p = SkipSpace(p);
            if (p >= m_pEnd) return nullptr;
            if (*p == '/') return At(p + 1) == '>' ? p + 2 : nullptr;
            if (*p == '>') break;
            p = ScanAttribute(p);
            if (!p) return nullptr;
            ++m_shape.nNodes;
            if (++nAttributes > m_shape.nMaxAttributes) m_shape.nMaxAttributes = nAttributes;
            if (nAttributes > kMaxElementAttributes) return nullptr;
        }
        return ScanContent(p + 1, nDepth);
    }

    // Text, child constructs, and the end tag.
    const char* ScanContent(const char* p, int nDepth)
    {
        while (p < m_pEnd) {
            if (*p != '<') {
                const char* q = static_cast<const char*>(memchr(p, '<', static_cast<size_t>(m_pEnd - p)));
                if (!q) return nullptr;
                ++m_shape.nNodes;
                p = q;
                continue;
            }
            if (At(p + 1) == '/') {
                const char* q = static_cast<const char*>(memchr(p, '>', static_cast<size_t>(m_pEnd - p)));
                return q ? q + 1 : nullptr;
            }
            p = ScanMarkup(p, nDepth + 1);
            if (!p) return nullptr;
        }
        return nullptr;
    }

    const char* m_p;
    const char* m_pEnd;
    ListShape m_shape;
};
}

ListShape MeasureListShape(const char* pText, size_t nLength)
{
    return CShapeScanner(pText, nLength).Scan();
}

bool IsShapeWithinLimits(const ListShape& shape)
{
    return shape.bMeasured && shape.nMaxDepth <= kMaxListNesting && shape.nNodes <= kMaxListNodes
        && shape.nMaxAttributes <= kMaxElementAttributes;
}
