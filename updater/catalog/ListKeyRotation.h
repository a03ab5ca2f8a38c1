// listkeys.xml beside the update list: the chain of the list key's
// rotations. Each rotation names a new key and a number one higher than the
// one before, and is signed by the key it retires and by the key it names,
// both over the same short statement:
//
//   <listkeys format="1">
//     <rotation number="1" previous="KEY" key="KEY" by-previous="SIG" by-key="SIG"/>
//     <rotation number="2" previous="(the key of 1)" key="KEY" by-previous="SIG" by-key="SIG"/>
//   </listkeys>
//
// KEY is a list key's text (base64 of a P-256 SubjectPublicKeyInfo), SIG the
// base64 of a DER ECDSA signature over SHA-256 of KeyRotationStatement. An
// install that trusts the previous key of a rotation newer than the one it
// keeps takes it and trusts only the named key from then on.
#pragma once
#include "AfxString.h"
#include <string>
#include <vector>

// Far above a whole chain of the longest: a rotation takes about 520 bytes.
const size_t kMaxListKeysBytes = 32 * 1024;
const int kMaxKeyRotations = 32;
// Nine digits at most, so that no reader's arithmetic can overflow.
const unsigned kMaxRotationNumber = 999999999;

struct KeyRotation {
    unsigned nNumber = 0;
    CString strPrevious;       // the key it retires
    CString strKey;            // the key it names
    std::string byPrevious;    // DER signatures over KeyRotationStatement
    std::string byKey;
};

// The bytes both signatures of a rotation cover:
// "quillora list key rotation\nnumber=N\nprevious=KEY\nkey=KEY\n".
std::string KeyRotationStatement(unsigned nNumber, const CString& strPrevious, const CString& strKey);

// Reads listkeys.xml. False (strProblem says why, chain left empty) for
// anything but a chain of 1 to kMaxKeyRotations rotations numbered one up
// from the first, each previous key the key of the rotation before, every
// key a P-256 key text and every signature a DER signature's base64. The
// signatures are not checked here.
bool ReadKeyRotations(const std::string& text, std::vector<KeyRotation>& chain, CString& strProblem);

// The file ReadKeyRotations reads back.
std::string WriteKeyRotations(const std::vector<KeyRotation>& chain);

// The rotation an install has taken: its number and the key it named.
// Number 0: none.
struct KeptRotation {
    unsigned nNumber = 0;
    CString strKey;
};

// Follows the chain from kept, each rotation in turn: one that is newer than
// the rotation reached so far, whose previous key is trusted at that point
// (the keys given, then the key of the rotation taken last) and which both
// its keys signed is taken. Gives the rotation reached (kept when none was
// taken) and a line for the log about each rotation not taken, or that the
// chain offers nothing newer.
KeptRotation FollowKeyRotations(const std::vector<KeyRotation>& chain, const KeptRotation& kept,
                                const std::vector<CString>& trusted, std::vector<CString>& notes);

// The settings' form "N KEY", and back; false for anything else (a number
// of 1 to kMaxRotationNumber without leading zeros, one blank, a key text).
CString KeptRotationText(const KeptRotation& rotation);
bool ParseKeptRotation(const CString& strText, KeptRotation& rotation);
