#include "ServerFolder.h"
#include "Fingerprint.h"
#include "FolderTree.h"

namespace {
bool CopyReleaseFile(const CString& strRelease, const CString& strServer, const ReleaseFile& file, CString& strProblem)
{
    const CString strSource = strRelease + file.m_strPath;
    const CString strTarget = strServer + file.m_strPath;
    CreateFolderForFile(strTarget);
    if (!CopyFileW(strSource, strTarget, FALSE)) {
        strProblem = strTarget + L": cannot copy the file here";
        return false;
    }
    // The copy is what clients fetch: it must be what the list describes.
    if (GetFileFingerprint(strTarget) != file.m_strFingerprint) {
        strProblem = strSource + L": the file changed while it was being published";
        return false;
    }
    return true;
}
}

bool CopyReleaseFiles(const CString& strRelease, const CString& strServer, const ReleaseFolder& root,
                      CString& strProblem)
{
    std::vector<const ReleaseFile*> files;
    CollectReleaseFiles(root, files);
    for (const ReleaseFile* pFile : files) {
        if (!CopyReleaseFile(strRelease, strServer, *pFile, strProblem)) return false;
    }
    return true;
}
