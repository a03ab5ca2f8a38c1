/*
 * Joins fingerprints into relative URL paths: target T and base B give update-forms/T-B.patch,
 * otherwise update-forms/T.xz.
 */
#include "FileForm.h"

CString GetFormUrlPath(const FileForm& form)
{
    if (form.m_nKind == FileFormPatch) return L"update-forms/" + form.m_strTarget + L"-" + form.m_strBase + L".patch";
    return L"update-forms/" + form.m_strTarget + L".xz";
}

CString GetPackUrlPath(const CString& strPackSha1)
{
    return L"update-forms/pack-" + strPackSha1 + L".bin";
}
