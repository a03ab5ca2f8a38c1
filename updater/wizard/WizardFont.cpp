#include "WizardFont.h"

void CreateWizardFont(CFont& font, const wchar_t* pszFace, int nHeight, int nWeight, BYTE nCharSet)
{
    font.DeleteObject();
    font.CreateFont(nHeight, 0, 0, 0, nWeight, FALSE, FALSE, FALSE, nCharSet, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    PROOF_QUALITY, DEFAULT_PITCH | FF_DONTCARE, pszFace);
}
