// The language in which the module's string table is read. Left at zero,
// the system chooses, as LoadString does; once set, every string comes in
// that language, and in English where that language has no text for it.
#pragma once
#include <windows.h>
#include <string>

const LANGID kAfxEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

void AfxSetResourceLanguage(LANGID nLanguage);
LANGID AfxGetResourceLanguage();

// The string nID of the module's table in exactly nLanguage; false when that
// language's table has no such string.
bool AfxLoadStringIn(HINSTANCE hInstance, UINT nID, LANGID nLanguage, std::wstring& str);
