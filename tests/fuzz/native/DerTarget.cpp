// The DER reader: any bytes walked as nested elements of every tag it reads,
// integers turned into fixed-width numbers, object identifiers compared.
#include "DerReader.h"
#include <cstdlib>
#include <cstring>

namespace {
const uint8_t kTags[] = { DerInteger, DerBitString, DerOctetString, DerObjectId, DerSequence, DerContext0, DerContext1 };

void Walk(CDerReader& reader, const uint8_t* pBegin, const uint8_t* pEnd, int nDepth)
{
    for (int nElements = 0; nElements < 64 && !reader.AtEnd(); ++nElements) {
        DerElement element;
        bool bRead = false;
        for (uint8_t nTag : kTags) {
            if (!reader.PeekTag(nTag)) continue;
            if (!reader.Read(nTag, element)) return;
            bRead = true;
            // The contents lie inside the bytes read.
            if (element.m_pData < pBegin || element.m_nSize > static_cast<size_t>(pEnd - element.m_pData)) abort();
            if (nTag == DerInteger) {
                std::string fixed;
                if (DerUnsignedToFixed(element, 32, fixed) && fixed.size() != 32) abort();
            } else if (nTag == DerObjectId) {
                IsEcPublicKeyOid(element);
                IsP256CurveOid(element);
            } else if ((nTag & 0x20) && nDepth < 8) {
                CDerReader inner(element);
                Walk(inner, pBegin, pEnd, nDepth + 1);
            }
            break;
        }
        if (!bRead) return;
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // A copy of exactly the input's size, so that any read past it is seen.
    uint8_t* pCopy = static_cast<uint8_t*>(malloc(nSize ? nSize : 1));
    if (nSize) memcpy(pCopy, pData, nSize);
    CDerReader reader(pCopy, nSize);
    Walk(reader, pCopy, pCopy + nSize, 0);
    free(pCopy);
    return 0;
}
