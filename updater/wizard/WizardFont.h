// The fonts of the updater's windows, all made the same way: only the face,
// the height, the weight and the character set differ.
#pragma once
#include "AfxUi.h"

// Replaces whatever font the object held.
void CreateWizardFont(CFont& font, const wchar_t* pszFace, int nHeight, int nWeight, BYTE nCharSet = DEFAULT_CHARSET);
