// Which language a user gets, and the string tables of every language
// (this program carries the updater's resources).
#include "AfxResourceLanguage.h"
#include "UiLanguage.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
const LANGID kGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
const LANGID kPortugueseBrazil = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN);
const LANGID kChinese = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
const LANGID kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

// The printf fields of a text in order ("%s", "%lu"), so that a translated
// text formats the same arguments.
std::vector<std::wstring> FormatFields(const std::wstring& text)
{
    std::vector<std::wstring> fields;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') continue;
        size_t end = i + 1;
        while (end < text.size() && wcschr(L"lh0123456789.-", text[end])) ++end;
        if (end < text.size()) fields.push_back(text.substr(i, end - i + 1));
        i = end;
    }
    return fields;
}

std::string Narrow(const wchar_t* psz)
{
    std::string text;
    for (; *psz; ++psz) text += *psz < 128 ? static_cast<char>(*psz) : '?';
    return text;
}

BOOL CALLBACK NoteBlock(HMODULE, LPCWSTR, LPWSTR pszName, LONG_PTR lParam)
{
    if (IS_INTRESOURCE(pszName)) reinterpret_cast<std::vector<UINT>*>(lParam)->push_back(LOWORD(pszName));
    return TRUE;
}
}

TEST(UiLanguage, TheSettingNamesTheLanguageElseTheSystemDoes)
{
    const LANGID kFrench = MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH);
    const LANGID kSwissGerman = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_SWISS);
    const LANGID kTaiwan = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL);
    const LANGID kArabic = MAKELANGID(LANG_ARABIC, SUBLANG_DEFAULT);
    struct Case { const wchar_t* setting; LANGID nSystem; LANGID nChosen; bool bUnknown; } cases[] = {
        { L"", kEnglish, kEnglish, false },
        { L"", kSwissGerman, kGerman, false },               // a region of a shipped language
        { L"", MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE), kPortugueseBrazil, false },
        { L"", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SINGAPORE), kChinese, false },
        { L"", kTaiwan, kEnglish, false },                   // traditional script is not shipped
        { L"", kArabic, kEnglish, false },
        { L"fr", kEnglish, kFrench, false },                 // the setting wins over the system
        { L"de", kJapanese, kGerman, false },
        { L"DE-at", kEnglish, kGerman, false },
        { L"pt-BR", kEnglish, kPortugueseBrazil, false },
        { L"pt_br", kEnglish, kPortugueseBrazil, false },
        { L"zh-CN", kEnglish, kChinese, false },
        { L"zh-Hans", kEnglish, kChinese, false },
        { L"ja", kGerman, kJapanese, false },
        { L"en", kGerman, kEnglish, false },
        { L"zh-TW", kGerman, kEnglish, true },               // unknown: English, not the system's
        { L"klingon", kGerman, kEnglish, true },
        { L"d", kGerman, kEnglish, true },
        { L"de-", kGerman, kEnglish, true },
        { L"-de", kGerman, kEnglish, true },
        { L"de DE", kGerman, kEnglish, true },
        { L"\u00e9s", kGerman, kEnglish, true },
        { L"de-DE-x-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", kGerman, kEnglish, true },
    };
    for (const Case& c : cases) {
        bool bUnknown = !c.bUnknown;
        EXPECT_EQ(c.nChosen, ChooseUiLanguage(c.setting, c.nSystem, bUnknown))
            << "setting \"" << Narrow(c.setting) << "\" system 0x" << std::hex << c.nSystem;
        EXPECT_EQ(c.bUnknown, bUnknown) << "setting \"" << Narrow(c.setting) << "\"";
    }
}

TEST(UiLanguage, EveryLanguageHasEveryEnglishTextWithTheSameFormatFields)
{
    HMODULE hModule = GetModuleHandleW(nullptr);
    std::vector<UINT> blocks;
    EnumResourceNamesW(hModule, RT_STRING, NoteBlock, reinterpret_cast<LONG_PTR>(&blocks));
    ASSERT_FALSE(blocks.empty()) << "the program carries no string table";
    size_t nLanguages = 0;
    const UiLanguage* pLanguages = ShippedUiLanguages(nLanguages);
    ASSERT_EQ(9u, nLanguages);
    EXPECT_EQ(kEnglish, pLanguages[0].nLangId);
    int nEnglish = 0;
    for (UINT nBlock : blocks) {
        for (UINT nID = (nBlock - 1) * 16; nID < nBlock * 16; ++nID) {
            std::wstring english;
            if (!AfxLoadStringIn(hModule, nID, kEnglish, english)) continue;
            ++nEnglish;
            for (size_t i = 1; i < nLanguages; ++i) {
                std::wstring text;
                const std::string where = "string " + std::to_string(nID) + " in " + Narrow(pLanguages[i].pszTag);
                ASSERT_TRUE(AfxLoadStringIn(hModule, nID, pLanguages[i].nLangId, text)) << where << " is missing";
                EXPECT_EQ(FormatFields(english), FormatFields(text)) << where;
            }
        }
    }
    EXPECT_GT(nEnglish, 50);
}

TEST(UiLanguage, ATextIsReadInTheChosenLanguage)
{
    // 102 is the Next button.
    CString str;
    AfxSetResourceLanguage(kJapanese);
    str.LoadString(102);
    EXPECT_EQ(std::wstring(L"\u6b21\u3078"), str.GetString());
    AfxSetResourceLanguage(kGerman);
    str.LoadString(102);
    EXPECT_EQ(std::wstring(L"Weiter"), str.GetString());
    str.LoadString(102, nullptr, kEnglish);
    EXPECT_EQ(std::wstring(L"Next"), str.GetString());
    AfxSetResourceLanguage(0);
    str.LoadString(0xFFF0);
    EXPECT_TRUE(str.IsEmpty());
}
