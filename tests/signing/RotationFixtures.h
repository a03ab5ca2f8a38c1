// listkeys.xml made of the signing fixtures' rotations (rot-N-PREVIOUS-KEY,
// each slot signed by the key named), for the cases that follow a chain.
#pragma once
#include "ListSignature.h"
#include "TestSupport.h"
#include <string>
#include <vector>

namespace testsupport {
inline std::wstring SigningFixture(const std::wstring& name)
{
    return BuildPath(L"QUILLORA_BUILD") + L"\\signing-fixtures\\" + name;
}

inline std::string SigningKeyBytes(const std::wstring& name)
{
    return ReadFile(SigningFixture(name + L".pub"));
}

struct Rotation {
    int nNumber;
    const wchar_t* pszPrevious;
    const wchar_t* pszKey;
    const wchar_t* pszByPrevious;
    const wchar_t* pszByKey;
};

inline std::string ListKeysXml(const std::vector<Rotation>& rotations)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<listkeys format=\"1\">\n";
    for (const Rotation& r : rotations) {
        const std::wstring stem = L"rot-" + std::to_wstring(r.nNumber) + L"-" + r.pszPrevious + L"-" + r.pszKey;
        xml += "  <rotation number=\"" + std::to_string(r.nNumber) + "\" previous=\"" + SigningKeyBytes(r.pszPrevious) +
               "\" key=\"" + SigningKeyBytes(r.pszKey) + "\" by-previous=\"" +
               EncodeBase64(ReadFile(SigningFixture(stem + L".by-" + r.pszByPrevious + L".sig"))) + "\" by-key=\"" +
               EncodeBase64(ReadFile(SigningFixture(stem + L".by-" + r.pszByKey + L".sig"))) + "\"/>\n";
    }
    return xml + "</listkeys>\n";
}
}
