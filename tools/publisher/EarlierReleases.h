// Earlier releases (--delta-from), each laid out like the install folder:
// what the publisher compares the new release with.
#pragma once
#include "ReleaseTree.h"
#include <map>
#include <vector>

struct EarlierRelease {
    CString m_strFolder;
    ReleaseFolder m_root;
    std::map<CString, ReleaseFile> m_byPath;   // by item path in lowercase

    // The file at the same item path (letter case aside), or null.
    const ReleaseFile* Find(const CString& strItemPath) const;
};

// Reads each folder as a release; false with strProblem naming the folder
// and the entry the updater would not take.
bool ReadEarlierReleases(const std::vector<CString>& folders, std::vector<EarlierRelease>& releases, CString& strProblem);
