/*
 * Works out the folder of a release line and fills it with the forms already written to the server
 * folder. FormPath builds both ends of each copy, so a form keeps the same relative path in both
 * places.
 */
#include "LineFolder.h"
#include "Fingerprint.h"
#include "FolderTree.h"
#include "ReleaseLine.h"

namespace {
CString FormPath(const CString& strFolder, const FileForm& form)
{
    CString strPath = strFolder + L"\\" + GetFormUrlPath(form);
    strPath.Replace(L'/', L'\\');
    return strPath;
}
}

CString LineFolderOf(const CString& strServer, const CString& strVersion)
{
    const CString strLine = ReleaseLineOfVersion(strVersion);
    if (strLine.IsEmpty()) return CString();
    CString strPath = strServer + L"\\" + ReleaseLineUrlPath(strLine);
    strPath.Replace(L'/', L'\\');
    // Cuts the separator that closes the URL path, so lines/1.1/ ends up as lines\1.1.
    return strPath.Left(strPath.GetLength() - 1);
}

bool CopyFormsToLine(const CString& strServer, const CString& strLineFolder, const std::vector<FileForm>& forms,
                     CString& strProblem)
{
    for (const FileForm& form : forms) {
        const CString strSource = FormPath(strServer, form);
        const CString strTarget = FormPath(strLineFolder, form);
        CreateFolderForFile(strTarget);
        if (!CopyFileW(strSource, strTarget, FALSE)) {
            strProblem.Format(L"%s: cannot copy the form here (CopyFileW failed with error %lu)", strTarget.GetString(),
                              GetLastError());
            return false;
        }
        // The copy is hashed rather than the source, so the check covers the very bytes the line
        // will serve. Forms copied before a mismatch stay in place.
        if (GetFileFingerprint(strTarget).CompareNoCase(form.m_strSha1) != 0) {
            strProblem = strSource + L": the form changed while it was being published";
            return false;
        }
    }
    return true;
}
