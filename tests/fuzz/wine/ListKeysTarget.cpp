// listkeys.xml as a server sends it, and the kept rotation it is followed
// from. Lines of the input: the setting ListKeyRotation; the rest is the file.
#include "FuzzTarget.h"
#include "ListKeyRotation.h"
#include "ListSignature.h"
#include <cstdlib>

namespace {
// Aborts unless the chain is one the reader may return: not empty, within the limit, and each
// entry leading from one valid key to a different one.
void CheckChain(const std::vector<KeyRotation>& chain)
{
    if (chain.empty() || chain.size() > static_cast<size_t>(kMaxKeyRotations)) abort();
    for (size_t i = 0; i < chain.size(); ++i) {
        const KeyRotation& rotation = chain[i];
        if (rotation.nNumber < 1 || rotation.nNumber > kMaxRotationNumber) abort();
        if (!IsP256PublicKeyText(rotation.strPrevious) || !IsP256PublicKeyText(rotation.strKey)) abort();
        if (rotation.strPrevious == rotation.strKey) abort();
        if (rotation.byPrevious.size() > kMaxListSignatureBytes || rotation.byKey.size() > kMaxListSignatureBytes) abort();
        // Entries must join up without a gap: after number 5 leading from key A to key B, the next
        // has to be number 6 with B as its previous key.
        if (i > 0 && (rotation.nNumber != chain[i - 1].nNumber + 1 || rotation.strPrevious != chain[i - 1].strKey)) abort();
    }
}

void Run(const std::string& input)
{
    CFuzzInput parts(input);
    const CString strKept = FuzzWide(parts.Line());
    const std::string text = parts.Rest();

    KeptRotation kept;
    // Text that does not parse is no failure here; the run goes on with kept as the parser left
    // it, and number 0 stands for no kept rotation below.
    if (ParseKeptRotation(strKept, kept) &&
        (kept.nNumber < 1 || kept.nNumber > kMaxRotationNumber || !IsP256PublicKeyText(kept.strKey)))
        abort();

    std::vector<KeyRotation> chain;
    CString strProblem;
    if (!ReadKeyRotations(text, chain, strProblem)) {
        // A refusal has to leave the chain empty and give a reason, so a caller can't pick up half
        // a chain.
        if (!chain.empty() || strProblem.IsEmpty()) abort();
        return;
    }
    CheckChain(chain);
    // What the publisher would write back reads as the same chain.
    const std::string written = WriteKeyRotations(chain);
    std::vector<KeyRotation> again;
    // Comparing the two written texts covers whatever the writer puts out, without a field by
    // field comparison.
    if (!ReadKeyRotations(written, again, strProblem) || WriteKeyRotations(again) != written) abort();

    std::vector<CString> notes;
    // Following needs a trusted starting key: the kept one, or with nothing kept the key the first
    // entry leads from. CheckChain has already ruled out an empty chain, which front() relies on.
    const std::vector<CString> trusted = { kept.nNumber ? kept.strKey : chain.front().strPrevious };
    const KeptRotation reached = FollowKeyRotations(chain, kept, trusted, notes);
    // Following may stay or move forward but not go back, and may leave at most one note per
    // entry.
    if (reached.nNumber < kept.nNumber || notes.size() > chain.size()) abort();
    if (reached.nNumber == kept.nNumber) {
        if (reached.strKey != kept.strKey) abort();
        return;
    }
    bool bNamed = false;
    // After a move, number and key must come from the same entry: going from 3 to 5 with the key
    // of entry 4 aborts.
    for (const KeyRotation& rotation : chain) bNamed = bNamed || (rotation.nNumber == reached.nNumber && rotation.strKey == reached.strKey);
    if (!bNamed) abort();
}
}

extern const FuzzTarget g_listKeysTarget = {
    "listkeys", 64 * 1024,
    { "<listkeys format=\"1\">", "</listkeys>", "<rotation ", "/>", " number=\"", " previous=\"", " key=\"",
      " by-previous=\"", " by-key=\"", "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE", "MEUCIQ", "MEQCI", "==", "\"", "1 ",
      "999999999", "4294967296", "&#x", "&amp;", "<!--", "\n" },
    Run,
};
