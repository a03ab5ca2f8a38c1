/*
 * Picks the interface language from a fixed table of shipped languages and puts it into effect.
 * SelectUiLanguage reads the setting and the thread's language; ChooseUiLanguage then sends a
 * written tag through ShippedLanguageForTag or, for an empty setting, the system id through
 * ShippedLanguageFor. Both paths match on the primary language alone, except for Chinese, where
 * script or region decides. A lookup that finds nothing gives 0, which the choosing functions turn
 * into English.
 */
#include "UiLanguage.h"
#include "AfxResourceLanguage.h"
#include "DiagnosticLog.h"
#include "Settings.h"
#include <cwctype>

namespace {
const UiLanguage kLanguages[] = {
    { L"en", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) },
    { L"de", MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN) },
    { L"fr", MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH) },
    { L"es", MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN) },
    { L"it", MAKELANGID(LANG_ITALIAN, SUBLANG_ITALIAN) },
    { L"pt-BR", MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN) },
    { L"ru", MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT) },
    { L"ja", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT) },
    { L"zh-CN", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED) },
};
const LANGID kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
const int kMaxTagLength = 35;

LANGID ShippedByPrimary(WORD nPrimary)
{
    for (const UiLanguage& language : kLanguages) {
        if (PRIMARYLANGID(language.nLangId) == nPrimary) return language.nLangId;
    }
    return 0;
}

// The tag in lower case with "-" between its parts; empty when it is not a
// tag at all.
std::wstring NormalisedTag(const CString& strTag)
{
    std::wstring tag;
    if (strTag.GetLength() > kMaxTagLength) return tag;
    for (int i = 0; i < strTag.GetLength(); ++i) {
        wchar_t ch = strTag[i];
        if (ch == L'_') ch = L'-';
        // The limit of 128 keeps out letters that iswalnum may accept in some locales. One bad
        // character rejects the whole tag, so "de;fr" is no tag rather than "defr".
        if (ch != L'-' && !(ch < 128 && iswalnum(ch))) return std::wstring();
        tag += static_cast<wchar_t>(towlower(ch));
    }
    return tag;
}

// Simplified Chinese is shipped; the tags of the traditional script are not
// read as it.
LANGID ChineseForTag(const std::wstring& tag)
{
    // Compared whole, unlike the other languages: "zh-TW" and "zh-Hant" find no entry, give 0, and
    // so end as an unknown setting in ChooseUiLanguage.
    static const wchar_t* const kSimplified[] = { L"zh", L"zh-cn", L"zh-sg", L"zh-hans", L"zh-hans-cn", L"zh-hans-sg" };
    for (const wchar_t* pszTag : kSimplified) {
        if (tag == pszTag) return kChineseSimplified;
    }
    return 0;
}

// What a log line may show of the setting.
CString SettingForLog(const CString& strSetting)
{
    CString str;
    for (int i = 0; i < strSetting.GetLength() && i < kMaxTagLength; ++i) {
        wchar_t ch = strSetting[i];
        str += (ch >= 0x20 && ch < 0x7F) ? ch : L'?';
    }
    return str;
}
}

const UiLanguage* ShippedUiLanguages(size_t& nCount)
{
    nCount = sizeof(kLanguages) / sizeof(kLanguages[0]);
    return kLanguages;
}

LANGID ShippedLanguageForTag(const CString& strTag)
{
    const std::wstring tag = NormalisedTag(strTag);
    if (tag.empty() || tag.front() == L'-' || tag.back() == L'-') return 0;
    const std::wstring primary = tag.substr(0, tag.find(L'-'));
    // Must come before the loop, where the primary part alone decides and "zh-tw" would match the
    // row "zh-CN".
    if (primary == L"zh") return ChineseForTag(tag);
    for (const UiLanguage& language : kLanguages) {
        // The row's tag is normalised as well, so "pt-BR" is cut to "pt" and a setting of "pt-PT"
        // gets Brazilian Portuguese.
        std::wstring shipped = NormalisedTag(language.pszTag);
        if (primary == shipped.substr(0, shipped.find(L'-'))) return language.nLangId;
    }
    return 0;
}

LANGID ShippedLanguageFor(LANGID nSystem)
{
    if (PRIMARYLANGID(nSystem) == LANG_CHINESE) {
        const WORD nSub = SUBLANGID(nSystem);
        return nSub == SUBLANG_CHINESE_SIMPLIFIED || nSub == SUBLANG_CHINESE_SINGAPORE ? kChineseSimplified : kAfxEnglish;
    }
    // Austrian German, 0x0C07, has the primary id 0x07 and so gets the row of 0x0407.
    LANGID nShipped = ShippedByPrimary(PRIMARYLANGID(nSystem));
    return nShipped ? nShipped : kAfxEnglish;
}

LANGID ChooseUiLanguage(const CString& strSetting, LANGID nSystem, bool& bUnknown)
{
    bUnknown = false;
    if (strSetting.IsEmpty()) return ShippedLanguageFor(nSystem);
    if (LANGID nNamed = ShippedLanguageForTag(strSetting)) return nNamed;
    bUnknown = true;
    return kAfxEnglish;
}

CString UiLanguageTag(LANGID nLangId)
{
    for (const UiLanguage& language : kLanguages) {
        // The full id is compared, so 0x0C07 gives "en" and not "de"; pass an id that the choosing
        // functions returned.
        if (language.nLangId == nLangId) return language.pszTag;
    }
    return L"en";
}

bool NeedsEastAsianFont(LANGID nLangId)
{
    const WORD nPrimary = PRIMARYLANGID(nLangId);
    return nPrimary == LANG_JAPANESE || nPrimary == LANG_CHINESE || nPrimary == LANG_KOREAN;
}

LANGID SelectUiLanguage()
{
    const CString strSetting = ReadSetting(L"Language", L"");
    // Read before SetThreadUILanguage below, which changes what this call returns.
    const LANGID nSystem = GetThreadUILanguage();
    bool bUnknown = false;
    const LANGID nChosen = ChooseUiLanguage(strSetting, nSystem, bUnknown);
    if (bUnknown) {
        LogLine(L"language: the setting Language=" + SettingForLog(strSetting) +
                L" names no language of the updater; English is used");
    }
    CString strLine;
    strLine.Format(L"language: %s (%s, system language 0x%04x)", UiLanguageTag(nChosen).GetString(),
                   strSetting.IsEmpty() ? L"from the system" : L"from the setting", nSystem);
    LogLine(strLine);
    AfxSetResourceLanguage(nChosen);
    // Skipped when the thread already has the language. A failure is only logged, as the updater's
    // own texts were switched by the line before.
    if (nChosen != nSystem && SetThreadUILanguage(nChosen) != nChosen)
        LogFailure(L"language: the system's own dialogs keep the system language", L"SetThreadUILanguage", GetLastError());
    return nChosen;
}
