#include "FileForm.h"

CString GetFormUrlPath(const FileForm& form)
{
    if (form.m_nKind == FileFormPatch) return L"update-forms/" + form.m_strTarget + L"-" + form.m_strBase + L".patch";
    return L"update-forms/" + form.m_strTarget + L".xz";
}

bool IsFingerprintText(const CString& strText)
{
    if (strText.GetLength() != 40) return false;
    for (int i = 0; i < strText.GetLength(); ++i) {
        const wchar_t ch = strText[i];
        if (!((ch >= L'0' && ch <= L'9') || (ch >= L'a' && ch <= L'f'))) return false;
    }
    return true;
}
