#include "FileForm.h"

CString GetFormUrlPath(const FileForm& form)
{
    if (form.m_nKind == FileFormPatch) return L"update-forms/" + form.m_strTarget + L"-" + form.m_strBase + L".patch";
    return L"update-forms/" + form.m_strTarget + L".xz";
}
