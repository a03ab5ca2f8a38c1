// The shape of an update list, measured before it is parsed: the parser
// and the item tree recurse once per nesting level, so a list nested deeper
// than a worker thread's stack allows is refused before either runs.
#pragma once
#include <cstddef>

// Limits of a list that is parsed at all. Real lists are a few levels deep
// and carry one attribute per element. On a thread with a 1 MiB stack the
// parser and the item tree together overflow at about 6,500 nested elements
// (tests/catalog/measure_nesting.sh); 256 leaves a wide margin. At the node
// limit a list of empty elements takes about 600 MB while it is read.
const int kMaxListNesting = 256;
const long long kMaxListNodes = 4000000;
const int kMaxElementAttributes = 32;
const long long kMaxListBytes = 128LL * 1024 * 1024;

struct ListShape {
    // False when the text cannot be measured: markup that the parser would
    // read differently from its plain XML meaning (a UTF-8 lead byte without
    // its continuation bytes, a character reference other than &#digits; or
    // &#xhexdigits;), or markup that the parser rejects anyway.
    bool bMeasured = false;
    int nMaxDepth = 0;
    long long nNodes = 0;
    int nMaxAttributes = 0;
};

// Measures the text as the parser will see it: up to the first zero byte.
ListShape MeasureListShape(const char* pText, size_t nLength);

bool IsShapeWithinLimits(const ListShape& shape);
