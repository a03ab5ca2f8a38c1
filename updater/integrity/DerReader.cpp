/*
 * Reads DER data one element at a time and accepts a length only in its shortest form. The
 * elements point into the reader's input without a copy, so that input must outlive them. The
 * other functions convert or compare such elements, or return a stored object identifier as a byte
 * string.
 */
#include "DerReader.h"
#include <cstring>

namespace {
const uint8_t kEcPublicKeyOid[] = { 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01 };
const uint8_t kP256CurveOid[] = { 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07 };

bool Equals(const DerElement& element, const uint8_t* pBytes, size_t nSize)
{
    return element.m_nSize == nSize && memcmp(element.m_pData, pBytes, nSize) == 0;
}
}

bool CDerReader::Read(uint8_t nTag, DerElement& element)
{
    size_t nAt = m_nOffset;
    // The offset moves only on success, so after false the caller can try another tag at the same
    // place.
    if (m_nSize - nAt < 2 || m_pData[nAt] != nTag) return false;
    ++nAt;
    size_t nLength = m_pData[nAt++];
    if (nLength & 0x80) {
        // Long form: one to four length bytes, no leading zero, and only for
        // lengths the short form cannot carry.
        const size_t nBytes = nLength & 0x7F;
        if (nBytes == 0 || nBytes > 4 || m_nSize - nAt < nBytes || m_pData[nAt] == 0) return false;
        nLength = 0;
        // The length bytes 82 01 00 give (1 << 8) | 0 = 256.
        for (size_t i = 0; i < nBytes; ++i) nLength = (nLength << 8) | m_pData[nAt++];
        if (nLength < 0x80) return false;
    }
    // Written as a subtraction because nAt + nLength could wrap round where size_t has 32 bits.
    if (m_nSize - nAt < nLength) return false;
    element.m_pData = m_pData + nAt;
    element.m_nSize = nLength;
    m_nOffset = nAt + nLength;
    return true;
}

bool DerUnsignedToFixed(const DerElement& integer, size_t nWidth, std::string& fixed)
{
    const uint8_t* p = integer.m_pData;
    size_t n = integer.m_nSize;
    // A set top bit means a negative number in DER, which has no unsigned form.
    if (n == 0 || (p[0] & 0x80)) return false;
    // A leading zero is there only to keep the sign bit clear.
    if (n > 1 && p[0] == 0) {
        if (!(p[1] & 0x80)) return false;
        ++p;
        --n;
    }
    if (n > nWidth) return false;
    // Pads on the left, keeping the value: 31 bytes at a width of 32 get one zero byte in front.
    fixed.assign(nWidth - n, '\0');
    fixed.append(reinterpret_cast<const char*>(p), n);
    return true;
}

bool IsEcPublicKeyOid(const DerElement& oid)
{
    return Equals(oid, kEcPublicKeyOid, sizeof(kEcPublicKeyOid));
}

bool IsP256CurveOid(const DerElement& oid)
{
    return Equals(oid, kP256CurveOid, sizeof(kP256CurveOid));
}

std::string EcPublicKeyOid()
{
    return std::string(reinterpret_cast<const char*>(kEcPublicKeyOid), sizeof(kEcPublicKeyOid));
}

std::string P256CurveOid()
{
    return std::string(reinterpret_cast<const char*>(kP256CurveOid), sizeof(kP256CurveOid));
}
