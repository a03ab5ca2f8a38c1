#include "UpdateList.h"
#include "ListShape.h"
#include <tinyxml.h>
#include <cstdio>
#include <cstring>
#include <io.h>
#include <memory>

namespace {
struct FileCloser {
    void operator()(FILE* pFile) const { fclose(pFile); }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// Refuses a list whose size or shape would let the parser or the item tree
// exhaust the worker's stack or the process's memory. Leaves the file at its
// start.
bool IsListWithinLimits(FILE* pFile)
{
    const long long nLength = _filelengthi64(_fileno(pFile));
    if (nLength <= 0 || nLength > kMaxListBytes) return false;
    std::vector<char> text(static_cast<size_t>(nLength));
    if (fread(text.data(), 1, text.size(), pFile) != text.size()) return false;
    rewind(pFile);
    return IsShapeWithinLimits(MeasureListShape(text.data(), text.size()));
}

void ReadFeatures(const TiXmlElement* pFeatures, std::vector<CString>& features)
{
    for (const TiXmlElement* pLine = pFeatures->FirstChildElement(); pLine; pLine = pLine->NextSiblingElement()) {
        const TiXmlNode* pChild = pLine->FirstChild();
        const TiXmlText* pText = pChild ? pChild->ToText() : nullptr;
        if (pText) features.push_back(Utf8ToWide(pText->Value()));
    }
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
                    CString* pstrExpires)
{
    FilePtr file(_wfopen(strPath, L"rb"));
    if (!file || !IsListWithinLimits(file.get())) return false;

    TiXmlDocument document;
    if (!document.LoadFile(file.get(), TIXML_ENCODING_UTF8)) return false;
    file.reset();

    const TiXmlElement* pUpdate = document.FirstChildElement();
    if (!pUpdate || strcmp(pUpdate->Value(), "update") != 0) return false;

    strVersion = Utf8ToWide(pUpdate->Attribute("version"));
    if (pstrExpires) *pstrExpires = Utf8ToWide(pUpdate->Attribute("expires"));
    for (const TiXmlElement* pChild = pUpdate->FirstChildElement(); pChild; pChild = pChild->NextSiblingElement()) {
        if (strcmp(pChild->Value(), "item") == 0) {
            std::unique_ptr<UpdateItem> pItem(new UpdateItem);
            if (pItem->LoadFromElement(pChild)) root.AddSubItem(pItem.release());
        } else if (strcmp(pChild->Value(), "features") == 0) {
            ReadFeatures(pChild, features);
        }
    }
    return true;
}
