#include "UpdateList.h"
#include "Fingerprint.h"
#include "ItemPath.h"
#include "ListShape.h"
#include <tinyxml.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {
struct FileCloser {
    void operator()(FILE* pFile) const { fclose(pFile); }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// The whole file; false when it cannot be read or passes the list's limit.
bool ReadListBytes(const CString& strPath, std::string& text)
{
    FilePtr file(_wfopen(strPath, L"rb"));
    if (!file) return false;
    const long long nLength = _filelengthi64(_fileno(file.get()));
    if (nLength <= 0 || nLength > kMaxListBytes) return false;
    text.resize(static_cast<size_t>(nLength));
    return fread(&text[0], 1, text.size(), file.get()) == text.size();
}

// Parses the text as TinyXML reads a file: up to its first NUL, with CR LF
// and a lone CR taken as LF.
bool ParseAsFileText(const std::string& text, TiXmlDocument& document)
{
    std::vector<char> buffer;
    buffer.reserve(text.size() + 1);
    for (size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        if (text[i] != '\r') {
            buffer.push_back(text[i]);
            continue;
        }
        buffer.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    buffer.push_back('\0');
    document.Parse(buffer.data(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error();
}

// A feature line as the check page may show it: control characters
// dropped (a line break from the server stays out of the page), cut to a
// length that fits any screen.
CString BoundedFeatureLine(const CString& strLine)
{
    CString strShown;
    for (int i = 0; i < strLine.GetLength() && strShown.GetLength() < kMaxFeatureLineChars; ++i) {
        const wchar_t ch = strLine[i];
        if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0)) continue;
        strShown += ch;
    }
    return strShown;
}

void ReadFeatures(const TiXmlElement* pFeatures, std::vector<CString>& features)
{
    for (const TiXmlElement* pLine = pFeatures->FirstChildElement(); pLine; pLine = pLine->NextSiblingElement()) {
        if (features.size() >= static_cast<size_t>(kMaxFeatureLines)) return;
        const TiXmlNode* pChild = pLine->FirstChild();
        const TiXmlText* pText = pChild ? pChild->ToText() : nullptr;
        if (pText) features.push_back(BoundedFeatureLine(Utf8ToWide(pText->Value())));
    }
}

// The offered version reaches the settings file: only digits and dots.
bool IsVersionText(const CString& strVersion)
{
    if (strVersion.GetLength() > kMaxVersionChars) return false;
    for (int i = 0; i < strVersion.GetLength(); ++i) {
        const wchar_t ch = strVersion[i];
        if (ch != L'.' && (ch < L'0' || ch > L'9')) return false;
    }
    return true;
}

// <removals><remove path="\plugins\old.dll" sha1="..."/>...</removals>
void ReadRemovals(const TiXmlElement* pRemovals, std::vector<ListedRemoval>& removals)
{
    for (const TiXmlElement* pEntry = pRemovals->FirstChildElement(); pEntry && removals.size() < kMaxListedRemovals;
         pEntry = pEntry->NextSiblingElement()) {
        if (strcmp(pEntry->Value(), "remove") != 0) continue;
        ListedRemoval removal{ Utf8ToWide(pEntry->Attribute("path")), Utf8ToWide(pEntry->Attribute("sha1")) };
        // Paths decide which installed file goes: only a plain relative one.
        if (!IsPlainItemPath(removal.strPath) || !IsDigestText(removal.strFingerprint, 40, DigestAnyCase)) continue;
        // Nor the updater itself: without it the install never updates again.
        if (IsKeptFromRemoval(removal.strPath)) continue;
        removal.strFingerprint.MakeLower();
        removals.push_back(std::move(removal));
    }
}

struct ReadList {
    CString strVersion;
    ListTerms terms;
    std::vector<CString> features;
    UpdateItem root;
    std::map<CString, std::vector<FileForm>> forms;   // by the fingerprint they decode to
    std::map<CString, PackPiece> pieces;              // by the fingerprint of their file
    bool bPackRead = false;                           // one pack per list
};

// A size of the forms block: decimal digits only, within the range of the
// list's own sizes.
bool ReadSizeText(const char* pszText, long long& nSize)
{
    if (!pszText || !*pszText) return false;
    nSize = 0;
    for (const char* p = pszText; *p; ++p) {
        if (*p < '0' || *p > '9' || nSize > (INT_MAX - (*p - '0')) / 10) return false;
        nSize = nSize * 10 + (*p - '0');
    }
    return true;
}

// One entry of a "forms" block; an entry that is not exactly as the
// publisher writes it is passed over, as the plain file still serves.
bool ReadForm(const TiXmlElement* pEntry, FileForm& form)
{
    if (strcmp(pEntry->Value(), "patch") == 0) form.m_nKind = FileFormPatch;
    else if (strcmp(pEntry->Value(), "compressed") == 0) form.m_nKind = FileFormCompressed;
    else return false;
    form.m_strTarget = Utf8ToWide(pEntry->Attribute("target"));
    form.m_strSha1 = Utf8ToWide(pEntry->Attribute("sha1"));
    if (!IsDigestText(form.m_strTarget, 40, DigestLowercase) || !IsDigestText(form.m_strSha1, 40, DigestLowercase)) return false;
    if (form.m_nKind == FileFormPatch) {
        form.m_strBase = Utf8ToWide(pEntry->Attribute("base"));
        if (!IsDigestText(form.m_strBase, 40, DigestLowercase)) return false;
    }
    // What it decodes to bounds the decoding: without it the form is not
    // taken.
    if (!ReadSizeText(pEntry->Attribute("decoded-size"), form.m_nDecodedSize)) return false;
    return ReadSizeText(pEntry->Attribute("size"), form.m_nSize) && form.m_nSize > 0;
}

// One piece of a "pack" entry; one that does not lie inside the pack, or
// is not as the publisher writes it, is passed over (the file's forms serve).
bool ReadPiece(const TiXmlElement* pEntry, long long nPackSize, PackPiece& piece, CString& strTarget)
{
    if (strcmp(pEntry->Value(), "piece") != 0) return false;
    const char* pszKind = pEntry->Attribute("kind");
    if (!pszKind) return false;
    if (strcmp(pszKind, "compressed") == 0) piece.m_bCompressed = true;
    else if (strcmp(pszKind, "file") != 0) return false;
    strTarget = Utf8ToWide(pEntry->Attribute("target"));
    piece.m_strSha1 = Utf8ToWide(pEntry->Attribute("sha1"));
    if (!IsDigestText(strTarget, 40, DigestLowercase) || !IsDigestText(piece.m_strSha1, 40, DigestLowercase)) return false;
    if (!ReadSizeText(pEntry->Attribute("offset"), piece.m_nOffset) || !ReadSizeText(pEntry->Attribute("size"), piece.m_nSize))
        return false;
    // Both are below INT_MAX, so the sum cannot overflow.
    return piece.m_nSize > 0 && piece.m_nOffset + piece.m_nSize <= nPackSize;
}

// The pack: its name, its size, and where each file's piece lies in it.
void ReadPack(const TiXmlElement* pPack, std::map<CString, PackPiece>& pieces)
{
    const CString strPack = Utf8ToWide(pPack->Attribute("sha1"));
    long long nPackSize = 0;
    if (!IsDigestText(strPack, 40, DigestLowercase) || !ReadSizeText(pPack->Attribute("size"), nPackSize) || nPackSize <= 0)
        return;
    for (const TiXmlElement* pEntry = pPack->FirstChildElement(); pEntry; pEntry = pEntry->NextSiblingElement()) {
        PackPiece piece;
        CString strTarget;
        if (!ReadPiece(pEntry, nPackSize, piece, strTarget)) continue;
        piece.m_strPack = strPack;
        piece.m_nPackSize = nPackSize;
        pieces.emplace(strTarget, piece);   // the first piece of a content holds
    }
}

void ReadForms(const TiXmlElement* pForms, ReadList& list)
{
    for (const TiXmlElement* pEntry = pForms->FirstChildElement(); pEntry; pEntry = pEntry->NextSiblingElement()) {
        if (strcmp(pEntry->Value(), "pack") == 0) {
            if (!list.bPackRead) ReadPack(pEntry, list.pieces);
            list.bPackRead = true;
            continue;
        }
        FileForm form;
        if (!ReadForm(pEntry, form)) continue;
        std::vector<FileForm>& ofTarget = list.forms[form.m_strTarget];
        if (ofTarget.size() < kMaxFormsPerFile) ofTarget.push_back(form);
    }
}

// Gives each file item the forms and the pack's piece of its content.
void AttachForms(UpdateItem& item, const ReadList& list)
{
    for (UpdateItem* pSub : item.m_subItems) {
        if (pSub->IsContainer()) {
            AttachForms(*pSub, list);
            continue;
        }
        CString strTarget = pSub->m_strFingerprint;
        strTarget.MakeLower();
        const auto found = list.forms.find(strTarget);
        if (found != list.forms.end()) pSub->m_forms = found->second;
        const auto piece = list.pieces.find(strTarget);
        if (piece != list.pieces.end()) pSub->m_packPiece = piece->second;
    }
}

// Refuses a list whose size or shape would let the parser or the item tree
// exhaust the worker's stack or the process's memory.
bool ReadListText(const std::string& text, ReadList& list)
{
    if (text.empty() || text.size() > static_cast<size_t>(kMaxListBytes)) return false;
    if (!IsShapeWithinLimits(MeasureListShape(text.data(), text.size()))) return false;
    TiXmlDocument document;
    if (!ParseAsFileText(text, document)) return false;

    const TiXmlElement* pUpdate = document.FirstChildElement();
    if (!pUpdate || strcmp(pUpdate->Value(), "update") != 0) return false;

    list.strVersion = Utf8ToWide(pUpdate->Attribute("version"));
    if (!IsVersionText(list.strVersion)) return false;
    list.terms.strExpires = Utf8ToWide(pUpdate->Attribute("expires"));
    list.terms.strPublished = Utf8ToWide(pUpdate->Attribute("published"));
    list.terms.strRolloutDays = Utf8ToWide(pUpdate->Attribute("rollout-days"));
    list.terms.strMinWindows = Utf8ToWide(pUpdate->Attribute("min-windows"));
    list.terms.strImportant = Utf8ToWide(pUpdate->Attribute("important"));
    list.terms.strRequiredBelow = Utf8ToWide(pUpdate->Attribute("required-below"));
    list.terms.strDowngrade = Utf8ToWide(pUpdate->Attribute("downgrade"));
    list.terms.strDowngradeUpTo = Utf8ToWide(pUpdate->Attribute("downgrade-up-to"));
    list.terms.bRolloutDaysGiven = pUpdate->Attribute("rollout-days") != nullptr;
    list.terms.bMinWindowsGiven = pUpdate->Attribute("min-windows") != nullptr;
    list.terms.bExpiresGiven = pUpdate->Attribute("expires") != nullptr;
    for (const TiXmlElement* pChild = pUpdate->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement()) {
        if (strcmp(pChild->Value(), "item") == 0) {
            std::unique_ptr<UpdateItem> pItem(new UpdateItem);
            if (pItem->LoadFromElement(pChild)) {
                list.root.AddSubItem(pItem.release());
            } else if (list.terms.nRefusedItems++ == 0) {
                list.terms.strFirstRefusal = pItem->m_strRefusal;
            }
        } else if (strcmp(pChild->Value(), "features") == 0) {
            ReadFeatures(pChild, list.features);
        } else if (strcmp(pChild->Value(), "forms") == 0) {
            ReadForms(pChild, list);
        } else if (strcmp(pChild->Value(), "removals") == 0) {
            ReadRemovals(pChild, list.terms.removals);
        }
    }
    if (!list.forms.empty() || !list.pieces.empty()) AttachForms(list.root, list);
    return true;
}
}

CString Utf8ToWide(const char* pszText)
{
    if (!pszText) return CString();
    const int nChars = MultiByteToWideChar(CP_UTF8, 0, pszText, -1, nullptr, 0);
    if (nChars <= 0) return CString();
    // Converted in place: one allocation per text, as a large list has
    // hundreds of thousands of them.
    CString strText;
    const int nConverted = MultiByteToWideChar(CP_UTF8, 0, pszText, -1, strText.GetBuffer(nChars), nChars);
    strText.ReleaseBuffer(nConverted > 0 ? nConverted - 1 : 0);
    return strText;
}

bool LoadUpdateList(const CString& strPath, CString& strVersion, std::vector<CString>& features, UpdateItem& root,
                    ListTerms* pTerms)
{
    try {
        std::string text;
        return ReadListBytes(strPath, text) && LoadUpdateListText(text, strVersion, features, root, pTerms);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool LoadUpdateListText(const std::string& text, CString& strVersion, std::vector<CString>& features,
                        UpdateItem& root, ListTerms* pTerms)
{
    // Read aside and handed over only whole, so that a list refused half-way
    // (memory runs out near the shape limits) leaves the outputs untouched.
    try {
        ReadList list;
        if (!ReadListText(text, list)) return false;
        features.reserve(features.size() + list.features.size());
        root.m_subItems.reserve(root.m_subItems.size() + list.root.m_subItems.size());
        for (CString& strLine : list.features) features.push_back(std::move(strLine));
        for (UpdateItem* pItem : list.root.m_subItems) {
            root.m_subItems.push_back(pItem);
            pItem->m_pParent = &root;
        }
        list.root.m_subItems.clear();
        strVersion = std::move(list.strVersion);
        if (pTerms) *pTerms = std::move(list.terms);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
