/*
 * Reads, checks, writes and follows a chain of list key changes, each signed by the key it retires
 * and by the key it names. ReadKeyRotations proves only the form of the file and the links between
 * its rotations; whether the signatures verify is decided in FollowKeyRotations, which starts from
 * the kept rotation and the trusted keys. Both signatures cover the text that KeyRotationStatement
 * builds. The rotation reached is turned into one line of text by KeptRotationText and read back
 * by ParseKeptRotation.
 */
#include "ListKeyRotation.h"
#include "ListShape.h"
#include "ListSignature.h"
#include "UpdateList.h"
#include <tinyxml.h>
#include <cstring>

namespace {
// A key text is 124 characters; a signature's base64 at most 344.
const int kMaxKeyChars = 256;
// Base64 writes four characters for each three bytes begun: 70 bytes make (70 + 2) / 3 = 24
// groups, 96 characters.
const int kMaxSignatureChars = 4 * ((static_cast<int>(kMaxListSignatureBytes) + 2) / 3);
// Nine digits stay below the limit of a 32-bit unsigned, so the sum in ParseRotationNumber cannot
// overflow, nor can the "+ 1" in CheckChain.
const int kMaxNumberDigits = 9;

// A new attribute must be added here as well, or ReadRotation refuses each rotation that carries
// it.
const char* const kAttributes[] = { "number", "previous", "key", "by-previous", "by-key" };

// Returns false so that a caller can state the reason and leave in one statement.
bool Refuse(CString& strProblem, const CString& strWhy)
{
    strProblem = strWhy;
    return false;
}

CString NumberText(unsigned n)
{
    CString str;
    str.Format(L"%u", n);
    return str;
}

bool IsBase64Char(char ch)
{
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '/' ||
           ch == '=';
}

// Only the characters of base64, none around or inside.
bool IsPlainBase64(const char* pszText, int nMaxChars)
{
    const size_t nLength = strlen(pszText);
    if (nLength == 0 || nLength > static_cast<size_t>(nMaxChars)) return false;
    for (size_t i = 0; i < nLength; ++i) {
        if (!IsBase64Char(pszText[i])) return false;
    }
    return true;
}

// Digits, 1 to kMaxRotationNumber, without a leading zero.
bool ParseRotationNumber(const wchar_t* pszText, int nLength, unsigned& nNumber)
{
    // Refusing a leading zero rules out the number 0 and leaves one spelling per number: "7"
    // passes, "07" does not.
    if (nLength < 1 || nLength > kMaxNumberDigits || pszText[0] == L'0') return false;
    nNumber = 0;
    for (int i = 0; i < nLength; ++i) {
        if (pszText[i] < L'0' || pszText[i] > L'9') return false;
        // "407" grows as 4, 40, 407. A bad character further on leaves a partial number behind, so
        // callers must not use nNumber after false.
        nNumber = nNumber * 10 + static_cast<unsigned>(pszText[i] - L'0');
    }
    return true;
}

bool ReadKeyAttribute(const TiXmlElement* pRotation, const char* pszName, CString& strKey)
{
    const char* pszText = pRotation->Attribute(pszName);
    if (!pszText || !IsPlainBase64(pszText, kMaxKeyChars)) return false;
    strKey = Utf8ToWide(pszText);
    // One spelling per key: base64 whose unused bits are set spells the same
    // key in another text, which the chain's links would not match.
    std::string der;
    // Encoding the decoded bytes again shows the one accepted spelling: "QR==" holds the same byte
    // as "QQ==" with an unused bit set, and only "QQ==" would come back unchanged.
    return IsP256PublicKeyText(strKey) && DecodeBase64(strKey, der) && EncodeBase64(der) == pszText;
}

bool ReadSignatureAttribute(const TiXmlElement* pRotation, const char* pszName, std::string& signature)
{
    const char* pszText = pRotation->Attribute(pszName);
    if (!pszText || !IsPlainBase64(pszText, kMaxSignatureChars)) return false;
    std::string raw;
    // The raw form is thrown away; the conversion is made only to prove that the DER holds a P-256
    // signature. What the caller gets stays DER.
    return DecodeBase64(Utf8ToWide(pszText), signature) && signature.size() <= kMaxListSignatureBytes &&
           DerSignatureToRaw(signature, raw);
}

// Attributes are looked up by name, so an unknown one would otherwise go unnoticed.
bool HasOnlyKnownAttributes(const TiXmlElement* pRotation)
{
    for (const TiXmlAttribute* pAttribute = pRotation->FirstAttribute(); pAttribute; pAttribute = pAttribute->Next()) {
        bool bKnown = false;
        for (const char* pszName : kAttributes) bKnown = bKnown || strcmp(pAttribute->Name(), pszName) == 0;
        if (!bKnown) return false;
    }
    return true;
}

// The same key, also where one text carries blanks around it (as a setting
// may): the DER they decode to is compared.
bool IsSameKey(const CString& strOne, const CString& strOther)
{
    // Equal texts need no decoding. Texts that differ match only when both decode, so an
    // unreadable key equals nothing but its own text.
    if (strOne == strOther) return true;
    std::string one, other;
    return DecodeBase64(strOne, one) && DecodeBase64(strOther, other) && one == other;
}

bool HasKey(const std::vector<CString>& keys, const CString& strKey)
{
    for (const CString& strOne : keys) {
        if (IsSameKey(strOne, strKey)) return true;
    }
    return false;
}

// Only comments beside the elements of a chain: text, or anything else the
// parser passes over, would be a part of the file nobody reads.
bool HoldsOnlyElements(const TiXmlNode* pParent)
{
    for (const TiXmlNode* pNode = pParent->FirstChild(); pNode; pNode = pNode->NextSibling()) {
        const int nType = pNode->Type();
        // TinyXML keeps a CDATA section as text and a <!DOCTYPE> as an unknown node; both are
        // refused here.
        if (nType != TiXmlNode::TINYXML_ELEMENT && nType != TiXmlNode::TINYXML_COMMENT) return false;
    }
    return true;
}

// The document: an optional declaration first, comments, and one element.
const TiXmlElement* TheOnlyRoot(const TiXmlDocument& document)
{
    // Stays null when the document has no element, which the caller treats like a second one.
    const TiXmlElement* pRoot = nullptr;
    for (const TiXmlNode* pNode = document.FirstChild(); pNode; pNode = pNode->NextSibling()) {
        switch (pNode->Type()) {
        case TiXmlNode::TINYXML_DECLARATION:
            if (pNode != document.FirstChild()) return nullptr;
            break;
        case TiXmlNode::TINYXML_COMMENT:
            break;
        case TiXmlNode::TINYXML_ELEMENT:
            if (pRoot) return nullptr;
            pRoot = pNode->ToElement();
            break;
        default:
            return nullptr;
        }
    }
    return pRoot;
}

bool ReadRotation(const TiXmlElement* pRotation, KeyRotation& rotation, CString& strProblem)
{
    if (strcmp(pRotation->Value(), "rotation") != 0) return Refuse(strProblem, L"an element other than <rotation>");
    // A comment is a child too, so it may stand between rotations but not inside one.
    if (!pRotation->NoChildren()) return Refuse(strProblem, L"a <rotation> with something inside");
    if (!HasOnlyKnownAttributes(pRotation)) return Refuse(strProblem, L"a <rotation> with an attribute of no meaning");
    const char* pszNumber = pRotation->Attribute("number");
    // A missing number becomes the empty text, which ParseRotationNumber refuses.
    const CString strNumber = pszNumber ? Utf8ToWide(pszNumber) : CString();
    if (!ParseRotationNumber(strNumber.GetString(), strNumber.GetLength(), rotation.nNumber))
        return Refuse(strProblem, L"a <rotation> whose number is not one from 1 to 999999999");
    const CString strWhich = L"rotation " + NumberText(rotation.nNumber);
    if (!ReadKeyAttribute(pRotation, "previous", rotation.strPrevious) || !ReadKeyAttribute(pRotation, "key", rotation.strKey))
        return Refuse(strProblem, strWhich + L" names a key that is not a P-256 public key");
    if (!ReadSignatureAttribute(pRotation, "by-previous", rotation.byPrevious) ||
        !ReadSignatureAttribute(pRotation, "by-key", rotation.byKey))
        return Refuse(strProblem, strWhich + L" carries a signature that is not the base64 of a DER P-256 signature");
    if (IsSameKey(rotation.strPrevious, rotation.strKey)) return Refuse(strProblem, strWhich + L" names the key it retires");
    return true;
}

// Each rotation follows the one before: the next number, the key it named.
// A key named twice would bring a retired key back.
bool CheckChain(const std::vector<KeyRotation>& chain, CString& strProblem)
{
    // Holds the first retired key and then each key named. In a chain A to B, B to C, C to A it
    // holds A, B and C when the third rotation names A again, and the chain is refused.
    std::vector<CString> named;
    for (size_t i = 0; i < chain.size(); ++i) {
        const KeyRotation& rotation = chain[i];
        const CString strWhich = L"rotation " + NumberText(rotation.nNumber);
        // The first rotation is exempt: a chain may begin at any number, but from there it must
        // rise by one without a gap.
        if (i > 0 && rotation.nNumber != chain[i - 1].nNumber + 1)
            return Refuse(strProblem, strWhich + L" does not follow rotation " + NumberText(chain[i - 1].nNumber));
        if (i > 0 && !IsSameKey(rotation.strPrevious, chain[i - 1].strKey))
            return Refuse(strProblem, strWhich + L" retires another key than the one rotation " +
                                          NumberText(chain[i - 1].nNumber) + L" named");
        if (i == 0) named.push_back(rotation.strPrevious);
        if (HasKey(named, rotation.strKey)) return Refuse(strProblem, strWhich + L" names a key the chain has named before");
        named.push_back(rotation.strKey);
    }
    return true;
}

std::string Ascii(const CString& str)
{
    // The mask changes nothing in texts that passed IsPlainBase64, whose characters all lie below
    // 0x80.
    std::string text;
    for (int i = 0; i < str.GetLength(); ++i) text += static_cast<char>(str[i] & 0x7F);
    return text;
}

bool Verifies(const std::string& statement, const std::string& signature, const CString& strKey, CString& strProblem)
{
    // The list holds this one key, so a valid signature by another trusted key does not count.
    return VerifyListSignature(statement, signature, { strKey }, strProblem) == ListSignatureValid;
}
}

std::string KeyRotationStatement(unsigned nNumber, const CString& strPrevious, const CString& strKey)
{
    // These bytes are what was signed: changing a word, the order or a line end makes existing
    // signatures fail. The number and both keys are inside, so a signature cannot serve another
    // rotation.
    return "quillora list key rotation\nnumber=" + std::to_string(nNumber) + "\nprevious=" + Ascii(strPrevious) +
           "\nkey=" + Ascii(strKey) + "\n";
}

// The chain is emptied first and filled only after the last check, so a refusal leaves it empty,
// with the reason in strProblem.
bool ReadKeyRotations(const std::string& text, std::vector<KeyRotation>& chain, CString& strProblem)
{
    chain.clear();
    if (text.empty() || text.size() > kMaxListKeysBytes) return Refuse(strProblem, L"empty, or larger than any chain");
    // The parser stops at a zero byte; what follows it would go unread.
    if (text.find('\0') != std::string::npos) return Refuse(strProblem, L"a zero byte inside");
    // The parser recurses once per level: a chain is two levels deep.
    const ListShape shape = MeasureListShape(text.data(), text.size());
    if (!IsShapeWithinLimits(shape) || shape.nMaxDepth > 2) return Refuse(strProblem, L"not the XML of a chain of keys");
    TiXmlDocument document;
    // The parser stops, without an error, at text between the document's
    // nodes: what it left unread is refused too.
    const char* pszUnread = document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const bool bWhole = pszUnread && *pszUnread == '\0';
    const TiXmlElement* pRoot = document.Error() || !bWhole ? nullptr : TheOnlyRoot(document);
    if (!pRoot || strcmp(pRoot->Value(), "listkeys") != 0) return Refuse(strProblem, L"not the XML of a chain of keys");
    if (!HoldsOnlyElements(pRoot)) return Refuse(strProblem, L"text inside <listkeys>");
    const char* pszFormat = pRoot->Attribute("format");
    if (!pszFormat || strcmp(pszFormat, "1") != 0) return Refuse(strProblem, L"a format other than 1");
    std::vector<KeyRotation> read;
    for (const TiXmlElement* pRotation = pRoot->FirstChildElement(); pRotation; pRotation = pRotation->NextSiblingElement()) {
        // Tested before the rotation is read, so the list never grows past the limit.
        if (read.size() >= static_cast<size_t>(kMaxKeyRotations)) return Refuse(strProblem, L"more rotations than any chain holds");
        KeyRotation rotation;
        if (!ReadRotation(pRotation, rotation, strProblem)) return false;
        read.push_back(rotation);
    }
    if (read.empty()) return Refuse(strProblem, L"no rotation");
    if (!CheckChain(read, strProblem)) return false;
    chain.swap(read);
    return true;
}

std::string WriteKeyRotations(const std::vector<KeyRotation>& chain)
{
    // The root's name and format must stay what ReadKeyRotations asks for. Nothing is escaped,
    // because digits and base64 contain no character that XML reserves.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<listkeys format=\"1\">\n";
    for (const KeyRotation& rotation : chain) {
        text += "  <rotation number=\"" + std::to_string(rotation.nNumber) + "\" previous=\"" + Ascii(rotation.strPrevious) +
                "\" key=\"" + Ascii(rotation.strKey) + "\"\n            by-previous=\"" +
                EncodeBase64(rotation.byPrevious) + "\" by-key=\"" +
                EncodeBase64(rotation.byKey) + "\"/>\n";
    }
    return text + "</listkeys>\n";
}

KeptRotation FollowKeyRotations(const std::vector<KeyRotation>& chain, const KeptRotation& kept,
                                const std::vector<CString>& trusted, std::vector<CString>& notes)
{
    KeptRotation reached = kept;
    // The last rotation has the highest number, as CheckChain ensures. With rotation 5 kept, a
    // chain of 3 to 5 gives one note and no change; an empty chain gives no note.
    if (!chain.empty() && chain.back().nNumber <= kept.nNumber) {
        notes.push_back(L"listkeys.xml names rotations up to " + NumberText(chain.back().nNumber) +
                        L", none newer than the kept rotation " + NumberText(kept.nNumber) + L"; the keys stay");
        return reached;
    }
    // The key in kept is not added here: it is trusted only when the caller's list holds it.
    std::vector<CString> trustedNow = trusted;
    for (const KeyRotation& rotation : chain) {
        if (rotation.nNumber <= reached.nNumber) continue;
        const CString strWhich = L"key rotation " + NumberText(rotation.nNumber);
        // Goes on rather than stops, since an install may join the chain late: trusting only C,
        // with nothing kept, it passes over A to B and B to C and can still take C to D.
        if (!HasKey(trustedNow, rotation.strPrevious)) {
            notes.push_back(strWhich + L" passed over: it retires a key not trusted here, " + rotation.strPrevious);
            continue;
        }
        const std::string statement = KeyRotationStatement(rotation.nNumber, rotation.strPrevious, rotation.strKey);
        CString strProblem;
        if (!Verifies(statement, rotation.byPrevious, rotation.strPrevious, strProblem)) {
            notes.push_back(strWhich + L" refused: the key it retires, " + rotation.strPrevious + L", did not sign it (" +
                            strProblem + L")");
            continue;
        }
        // The new key must sign as well, which shows that its private half is in use; otherwise
        // trust could move to a key that nobody can sign with.
        if (!Verifies(statement, rotation.byKey, rotation.strKey, strProblem)) {
            notes.push_back(strWhich + L" refused: the key it names, " + rotation.strKey + L", did not sign it (" +
                            strProblem + L")");
            continue;
        }
        notes.push_back(strWhich + L" taken: the list key is now " + rotation.strKey + L"; " + rotation.strPrevious +
                        L" is retired");
        // Reached only when both signatures hold, so a refused rotation changes neither the number
        // nor the keys. The rotation after a refused one is then passed over too, unless the key
        // it retires is trusted already.
        reached.nNumber = rotation.nNumber;
        reached.strKey = rotation.strKey;
        // Replaces the whole list, not just the retired key: trusting A and X, a rotation from A
        // to B leaves B alone, and X no longer counts for later rotations.
        trustedNow.assign(1, rotation.strKey);
    }
    return reached;
}

CString KeptRotationText(const KeptRotation& rotation)
{
    // The single blank is the separator that ParseKeptRotation splits at, so the order and the
    // blank must match there.
    return NumberText(rotation.nNumber) + L" " + rotation.strKey;
}

bool ParseKeptRotation(const CString& strText, KeptRotation& rotation)
{
    const int nBlank = strText.Find(L' ');
    // Covers a text without a blank (-1) and one that begins with it (0), where no number stands
    // in front.
    if (nBlank < 1) return false;
    KeptRotation read;
    if (!ParseRotationNumber(strText.GetString(), nBlank, read.nNumber)) return false;
    read.strKey = strText.Mid(nBlank + 1);
    // A second blank is refused, so nothing can trail the key unread.
    if (read.strKey.Find(L' ') >= 0 || !IsP256PublicKeyText(read.strKey)) return false;
    // Assigned only when both parts are good; on failure the caller's rotation keeps its former
    // value.
    rotation = read;
    return true;
}
