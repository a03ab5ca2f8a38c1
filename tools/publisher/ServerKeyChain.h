// The server folder's listkeys.xml: the chain of the list key's rotations,
// kept by every publish and extended by --rotate-to.
#pragma once
#include "ListKeyRotation.h"
#include "SigningKey.h"
#include <vector>

// server folder + "\listkeys.xml".
CString ServerKeyChainPath(const CString& strServer);

// The chain of the server folder: empty when it has no listkeys.xml; false
// (strProblem says why) when one is there and cannot be read.
bool ReadServerKeyChain(const CString& strServer, std::vector<KeyRotation>& chain, CString& strProblem);

// False (with the fix in strProblem) when the chain has rotated the list key
// away from the key that is about to sign: installs that took the rotation
// would refuse the list.
bool SignsWithTheChainsKey(const std::vector<KeyRotation>& chain, const SigningKey& key, CString& strProblem);

// Adds the next rotation, from the current key to the new one, signed by
// both and checked as the updater will check it. False (strProblem) for a new
// key the chain has named before, or a chain that holds all it may.
bool AddKeyRotation(std::vector<KeyRotation>& chain, const SigningKey& current, const SigningKey& next,
                    CString& strProblem);
