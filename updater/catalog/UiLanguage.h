// The languages the updater's pages, dialogs and messages speak, and which
// one a user gets: the setting "Language" when it is not empty, else the
// user's interface language as the system tells it for the thread. A
// language that is not shipped falls back to English; the log stays English.
#pragma once
#include "AfxString.h"

struct UiLanguage {
    const wchar_t* pszTag;   // as written in the setting: "de", "pt-BR"
    LANGID nLangId;          // the language of its string table
};

// Every shipped language, English first.
const UiLanguage* ShippedUiLanguages(size_t& nCount);

// The shipped language that a tag names, without regard to case, with "-"
// or "_" ("de", "de-AT", "pt_br", "zh-Hans"); 0 when it names none.
LANGID ShippedLanguageForTag(const CString& strTag);
// The shipped language of a system language id; English when none is.
LANGID ShippedLanguageFor(LANGID nSystem);
// The setting's language when it names a shipped one; the system's when the
// setting is empty; English, with bUnknown set, for any other setting.
LANGID ChooseUiLanguage(const CString& strSetting, LANGID nSystem, bool& bUnknown);
// "de", "pt-BR", ... of a shipped language id; "en" for any other.
CString UiLanguageTag(LANGID nLangId);
// True for the languages whose texts the dialog fonts cannot show.
bool NeedsEastAsianFont(LANGID nLangId);

// Chooses from the settings file and the thread, logs the choice, and makes
// it the language of every text that is loaded from now on (and the
// thread's interface language, for the system's own dialogs).
LANGID SelectUiLanguage();
