#include "ServerFolder.h"
#include "Fingerprint.h"
#include "FolderTree.h"
#include "OutputFiles.h"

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

bool LayOutServerFolder(const CString& strRelease, const CString& strServer, const std::string& list,
                        const ReleaseFolder& root, CString& strProblem, const std::string& keyChain)
{
    std::vector<const ReleaseFile*> files;
    CollectReleaseFiles(root, files);
    for (const ReleaseFile* pFile : files) {
        if (!CopyReleaseFile(strRelease, strServer, *pFile, strProblem)) return false;
    }
    // A rotation goes just before the list that its new key signed.
    const CString strKeyChain = strServer + L"\\listkeys.xml";
    if (!keyChain.empty() && !ReplaceWholeFile(strKeyChain, keyChain)) {
        strProblem = strKeyChain + L": cannot write the key rotation here";
        return false;
    }
    // The list goes last, so a server folder never names files it lacks.
    const CString strList = strServer + L"\\updatelist.xml";
    if (!ReplaceWholeFile(strList, list)) {
        strProblem = strList + L": cannot write the list here";
        return false;
    }
    return true;
}
