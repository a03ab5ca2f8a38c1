// CDerReader: walks DER (distinguished encoding) bytes one element at a
// time. Every length is checked against what is left, only definite and
// minimal lengths are taken, and a reader never looks outside its bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The contents of one element, pointing into the reader's bytes.
struct DerElement {
    const uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(m_pData), m_nSize); }
};

enum : uint8_t {
    DerInteger = 0x02,
    DerBitString = 0x03,
    DerOctetString = 0x04,
    DerObjectId = 0x06,
    DerSequence = 0x30,
    DerContext0 = 0xA0,   // [0], constructed
    DerContext1 = 0xA1,   // [1], constructed
};

class CDerReader {
public:
    CDerReader(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}
    explicit CDerReader(const DerElement& element) : m_pData(element.m_pData), m_nSize(element.m_nSize) {}
    explicit CDerReader(const std::string& bytes)
        : m_pData(reinterpret_cast<const uint8_t*>(bytes.data())), m_nSize(bytes.size()) {}

    // Reads the next element, which must carry nTag; false (and nothing
    // consumed) otherwise.
    bool Read(uint8_t nTag, DerElement& element);
    // The next element carries nTag (nothing is consumed).
    bool PeekTag(uint8_t nTag) const { return m_nOffset < m_nSize && m_pData[m_nOffset] == nTag; }
    bool AtEnd() const { return m_nOffset == m_nSize; }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nOffset = 0;
};

// An INTEGER's contents as an unsigned number of exactly nWidth bytes, big
// endian. False for a negative or non-minimal encoding or one that is wider.
bool DerUnsignedToFixed(const DerElement& integer, size_t nWidth, std::string& fixed);

// The object identifier 1.2.840.10045.2.1 (an elliptic-curve public key) and
// 1.2.840.10045.3.1.7 (the curve P-256), as DER contents.
bool IsEcPublicKeyOid(const DerElement& oid);
bool IsP256CurveOid(const DerElement& oid);
std::string EcPublicKeyOid();
std::string P256CurveOid();
