#include "WizardFont.h"
#include "AfxResourceLanguage.h"
#include "UiLanguage.h"

namespace {
struct LanguageFace {
    CString strFace;
    BYTE nCharSet = DEFAULT_CHARSET;
};

int CALLBACK NoteFace(const LOGFONTW* pFont, const TEXTMETRICW*, DWORD, LPARAM lParam)
{
    // Vertical faces ("@...") are for text set top to bottom.
    if (pFont->lfFaceName[0] == L'@') return 1;
    *reinterpret_cast<CString*>(lParam) = pFont->lfFaceName;
    return 0;
}

// The face if the system has it with the character set; any face it has for
// the character set when pszFace is empty.
CString FindFace(HDC hDC, const wchar_t* pszFace, BYTE nCharSet)
{
    LOGFONTW lf = {};
    lf.lfCharSet = nCharSet;
    lstrcpynW(lf.lfFaceName, pszFace, LF_FACESIZE);
    CString strFound;
    EnumFontFamiliesExW(hDC, &lf, NoteFace, reinterpret_cast<LPARAM>(&strFound), 0);
    return strFound;
}

// The language's interface face, the first of its usual faces that the
// system has, else the face the system offers for its script.
LanguageFace FaceFor(LANGID nLanguage)
{
    static const wchar_t* const kJapanese[] = { L"Meiryo UI", L"Meiryo", L"Yu Gothic UI", L"MS UI Gothic", nullptr };
    static const wchar_t* const kChinese[] = { L"Microsoft YaHei UI", L"Microsoft YaHei", L"SimSun", nullptr };
    const bool bJapanese = PRIMARYLANGID(nLanguage) == LANG_JAPANESE;
    LanguageFace face;
    face.nCharSet = bJapanese ? SHIFTJIS_CHARSET : GB2312_CHARSET;
    const wchar_t* const* pFaces = bJapanese ? kJapanese : kChinese;
    HDC hDC = GetDC(nullptr);
    for (const wchar_t* const* p = pFaces; *p && face.strFace.IsEmpty(); ++p) face.strFace = FindFace(hDC, *p, face.nCharSet);
    if (face.strFace.IsEmpty()) face.strFace = FindFace(hDC, L"", face.nCharSet);
    if (hDC) ReleaseDC(nullptr, hDC);
    // Without any face for the script the font mapper chooses by the set.
    if (face.strFace.IsEmpty()) face.strFace = pFaces[0];
    return face;
}

// The face for this process's language; looked up once.
const LanguageFace* LanguageFaceOfProcess()
{
    const LANGID nLanguage = AfxGetResourceLanguage();
    if (!NeedsEastAsianFont(nLanguage)) return nullptr;
    static const LanguageFace face = FaceFor(nLanguage);
    return &face;
}
}

void CreateWizardFont(CFont& font, const wchar_t* pszFace, int nHeight, int nWeight, BYTE nCharSet)
{
    if (const LanguageFace* pFace = LanguageFaceOfProcess()) {
        pszFace = pFace->strFace;
        nCharSet = pFace->nCharSet;
    }
    font.DeleteObject();
    font.CreateFont(nHeight, 0, 0, 0, nWeight, FALSE, FALSE, FALSE, nCharSet, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, pszFace);
}

void UseLanguageFont(CWnd* pDialog, CFont& font)
{
    if (!LanguageFaceOfProcess() || !pDialog || !pDialog->GetSafeHwnd()) return;
    const HFONT hDialogFont = pDialog->GetFont();
    LOGFONTW lf = {};
    if (!hDialogFont || !GetObjectW(hDialogFont, sizeof(lf), &lf)) return;
    CreateWizardFont(font, L"", lf.lfHeight, lf.lfWeight);
    for (HWND hChild = ::GetWindow(pDialog->m_hWnd, GW_CHILD); hChild; hChild = ::GetWindow(hChild, GW_HWNDNEXT)) {
        // The pages of a sheet set their own controls' fonts.
        wchar_t szClass[16] = {};
        GetClassNameW(hChild, szClass, 16);
        if (wcscmp(szClass, L"#32770") == 0) continue;
        if (reinterpret_cast<HFONT>(::SendMessageW(hChild, WM_GETFONT, 0, 0)) == hDialogFont)
            ::SendMessageW(hChild, WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(font)), TRUE);
    }
}
