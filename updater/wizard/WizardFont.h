// The fonts of the updater's windows, all made the same way: only the face,
// the height, the weight and the character set differ. Japanese and Chinese
// have no glyphs in the faces the windows name, so in those languages the
// system's interface face for the language takes their place, at the same
// height and weight.
#pragma once
#include "AfxUi.h"

// Replaces whatever font the object held.
void CreateWizardFont(CFont& font, const wchar_t* pszFace, int nHeight, int nWeight, BYTE nCharSet = DEFAULT_CHARSET);

// Where the language needs a face of its own: every control of the dialog
// that shows the dialog's font gets that face instead, kept in font, which
// lives as long as the dialog. Otherwise nothing changes.
void UseLanguageFont(CWnd* pDialog, CFont& font);
