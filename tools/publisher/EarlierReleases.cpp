/*
 * Loads earlier releases from disk and looks their files up by item path. ReadEarlierReleases
 * stores the files under PathKey and Find searches with PathKey too, so both must keep the same
 * key form.
 */
#include "EarlierReleases.h"

namespace {
CString PathKey(const CString& strItemPath)
{
    CString strKey = strItemPath;
    strKey.MakeLower();
    return strKey;
}
}

const ReleaseFile* EarlierRelease::Find(const CString& strItemPath) const
{
    const auto found = m_byPath.find(PathKey(strItemPath));
    return found == m_byPath.end() ? nullptr : &found->second;
}

bool ReadEarlierReleases(const std::vector<CString>& folders, std::vector<EarlierRelease>& releases, CString& strProblem)
{
    for (const CString& strFolder : folders) {
        EarlierRelease release;
        release.m_strFolder = strFolder;
        CString strWhy;
        if (!ReadReleaseTree(strFolder, release.m_root, strWhy)) {
            strProblem = L"the earlier release " + strFolder + L": " + strWhy;
            // Releases read before the failing folder stay in the vector.
            return false;
        }
        std::vector<const ReleaseFile*> files;
        CollectReleaseFiles(release.m_root, files);
        // The map gets copies, not the collected pointers, so moving the release into the vector
        // cannot leave its entries dangling.
        for (const ReleaseFile* pFile : files) release.m_byPath[PathKey(pFile->m_strPath)] = *pFile;
        releases.push_back(std::move(release));
    }
    return true;
}
