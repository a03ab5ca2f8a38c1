/*
 * Loads the server folder's chain of list-key rotations, tests whether a signing key is the one
 * the chain ends on, and extends the chain by a rotation that both keys sign. The chain lives in
 * the caller's vector: ReadServerKeyChain fills it, the other functions judge or extend it, and
 * none of them writes listkeys.xml. AddKeyRotation takes its current key as given, so
 * SignsWithTheChainsKey is the test to run before it.
 */
#include "ServerKeyChain.h"
#include "ListSigner.h"
#include "ListSignature.h"
#include "AfxFile.h"

namespace {
CString NumberText(unsigned n)
{
    CString str;
    str.Format(L"%u", n);
    return str;
}

// The whole file, or false when it cannot be read or passes nMax.
bool ReadBoundedFile(const CString& strPath, size_t nMax, std::string& bytes)
{
    CFile file;
    if (!file.Open(strPath, CFile::modeRead | CFile::shareDenyWrite)) return false;
    char buffer[4096];
    try {
        for (UINT n; (n = file.Read(buffer, sizeof(buffer))) > 0;) {
            bytes.append(buffer, n);
            // Checked after each append, so exactly nMax bytes still pass, and a larger file is
            // given up at most 4096 bytes past the limit instead of being read to its end.
            if (bytes.size() > nMax) return false;
        }
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

// Both sides are compared because the chain's first key stands only in a strPrevious: in A to B, B
// to C, key A is never a strKey, and C is never a strPrevious.
bool Named(const std::vector<KeyRotation>& chain, const CString& strKey)
{
    for (const KeyRotation& rotation : chain) {
        if (rotation.strPrevious == strKey || rotation.strKey == strKey) return true;
    }
    return false;
}
}

CString ServerKeyChainPath(const CString& strServer)
{
    return strServer + L"\\listkeys.xml";
}

bool ReadServerKeyChain(const CString& strServer, std::vector<KeyRotation>& chain, CString& strProblem)
{
    chain.clear();
    const CString strPath = ServerKeyChainPath(strServer);
    // Only "not found" counts as a folder without a chain. Any other failure, such as denied
    // access, goes on to the read and is reported there; taken as empty, an existing chain would
    // start again at number 1.
    if (GetFileAttributesW(strPath) == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND))
        return true;
    std::string text;
    CString strWhy;
    // The text put before strWhy keeps it from being empty on failure, which the test for success
    // below relies on.
    if (!ReadBoundedFile(strPath, kMaxListKeysBytes, text)) strWhy = L"cannot be read, or is larger than any chain";
    else if (!ReadKeyRotations(text, chain, strWhy)) strWhy = L"is no chain of keys: " + strWhy;
    if (strWhy.IsEmpty()) return true;
    strProblem = strPath + L": " + strWhy + L"; restore it from your backup (installs rely on it)";
    return false;
}

bool SignsWithTheChainsKey(const std::vector<KeyRotation>& chain, const SigningKey& key, CString& strProblem)
{
    // The keys are compared as text, and only the newest rotation counts: after A to B, B to C,
    // just C may sign.
    if (chain.empty() || chain.back().strKey == key.m_strPublicKey) return true;
    strProblem = L"listkeys.xml in the server folder has rotated the list key to " + chain.back().strKey +
                 L" (rotation " + NumberText(chain.back().nNumber) +
                 L"), and installs that took the rotation refuse any other: sign with that key";
    return false;
}

bool AddKeyRotation(std::vector<KeyRotation>& chain, const SigningKey& current, const SigningKey& next,
                    CString& strProblem)
{
    // Needed beside the Named test below, which finds nothing in an empty chain.
    if (next.m_strPublicKey == current.m_strPublicKey) {
        strProblem = L"--rotate-to names the key of --sign: rotate to a new key (publisher --new-key NEW-KEY-FILE)";
        return false;
    }
    if (Named(chain, next.m_strPublicKey)) {
        strProblem = L"--rotate-to names a key that listkeys.xml has named before; a retired key never comes back: "
                     L"make a new one (publisher --new-key NEW-KEY-FILE)";
        return false;
    }
    // The count and the number are limited separately, since numbers go on from the last
    // rotation's number and not from the chain's length.
    if (chain.size() >= static_cast<size_t>(kMaxKeyRotations) || (!chain.empty() && chain.back().nNumber >= kMaxRotationNumber)) {
        strProblem = L"listkeys.xml holds as many rotations as installs read; the chain cannot grow";
        return false;
    }
    KeyRotation rotation;
    rotation.nNumber = chain.empty() ? 1 : chain.back().nNumber + 1;
    rotation.strPrevious = current.m_strPublicKey;
    rotation.strKey = next.m_strPublicKey;
    // Both keys sign the same statement, which holds the number and both keys, so a signature fits
    // this one rotation only.
    const std::string statement = KeyRotationStatement(rotation.nNumber, rotation.strPrevious, rotation.strKey);
    if (!SignListBytes(current, statement, rotation.byPrevious, strProblem) ||
        !SignListBytes(next, statement, rotation.byKey, strProblem)) {
        strProblem = L"signing the key rotation: " + strProblem;
        return false;
    }
    // Work goes on in a copy, so a failed check leaves the caller's chain as it was until the swap
    // at the end.
    std::vector<KeyRotation> extended = chain;
    extended.push_back(rotation);
    // Read back and followed as an install that trusts the current key will.
    std::vector<KeyRotation> read;
    std::vector<CString> notes;
    KeptRotation from;
    // The imagined install stands at the chain's last number: with a chain ending in 3, the
    // rotation just made is number 4, and following it has to end at the new key.
    if (!chain.empty()) from.nNumber = chain.back().nNumber;
    if (!ReadKeyRotations(WriteKeyRotations(extended), read, strProblem) ||
        FollowKeyRotations(read, from, { current.m_strPublicKey }, notes).strKey != next.m_strPublicKey) {
        strProblem = L"the key rotation does not verify on reading back" + (notes.empty() ? CString() : L": " + notes.back());
        return false;
    }
    chain.swap(extended);
    return true;
}
