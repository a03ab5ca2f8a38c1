// Writing a list into a throw-away folder and reading it back.
#pragma once
#include "TestSupport.h"
#include "UpdateList.h"
#include <memory>
#include <string>

// Lets a test turn list text into loaded data: LoadListText writes the XML to a temporary folder,
// runs LoadUpdateList on it and returns the outcome, whose pRoot owns the item tree. Pattern makes
// reproducible file contents, and Narrow turns a CString into bytes.
struct LoadedList {
    bool bLoaded = false;
    CString strVersion;
    std::vector<CString> features;
    ListTerms terms;
    std::unique_ptr<UpdateItem> pRoot = std::make_unique<UpdateItem>();
};

inline LoadedList LoadListText(const std::string& xml)
{
    testsupport::TempFolder folder(L"qcat");
    const std::wstring path = folder / L"updatelist.xml";
    testsupport::WriteFile(path, xml);
    LoadedList list;
    list.pRoot->m_nType = ItemTypeUpdate;
    list.bLoaded = LoadUpdateList(CString(path), list.strVersion, list.features, *list.pRoot, &list.terms);
    return list;
}

// Bytes that repeat with no short period.
inline std::string Pattern(size_t nLength)
{
    std::string bytes(nLength, '\0');
    // i * 131 alone repeats every 256 bytes; adding i >> 8 shifts each further run, so byte 0 is 0
    // but byte 256 is 1.
    for (size_t i = 0; i < nLength; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xFF);
    return bytes;
}

inline std::string Narrow(const CString& str)
{
    std::string out;
    // The cast keeps the low byte of each character, so text beyond U+00FF does not survive.
    for (int i = 0; i < str.GetLength(); ++i) out += static_cast<char>(str[i]);
    return out;
}
