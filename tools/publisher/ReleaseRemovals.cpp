/*
 * Works out which files of earlier releases are gone from this one, and checks that an updater may
 * remove them. FindRemovals compares the earlier releases with the set of paths PathsOf builds,
 * then sorts and thins the result; CheckRemovalsAllowed takes that list and stops at the first
 * rule it breaks.
 */
#include "ReleaseRemovals.h"
#include "ItemPath.h"
#include <algorithm>
#include <set>

namespace {
CString Lower(const CString& str)
{
    CString strLower = str;
    strLower.MakeLower();
    return strLower;
}

// Every item path of the release, files and the folders on their way.
std::set<CString> PathsOf(const ReleaseFolder& root)
{
    std::vector<const ReleaseFile*> files;
    CollectReleaseFiles(root, files);
    std::set<CString> paths;
    for (const ReleaseFile* pFile : files) {
        CString strPath = Lower(pFile->m_strPath);
        for (;;) {
            paths.insert(strPath);
            // Climbs one folder per pass: "\Bin\Tools\a.dll" adds "\bin\tools\a.dll", "\bin\tools"
            // and "\bin". The separator is then at index 0, which ends the loop before the empty
            // root path could be added.
            const int nSeparator = strPath.ReverseFind(L'\\');
            if (nSeparator <= 0) break;
            strPath = strPath.Left(nSeparator);
        }
    }
    return paths;
}
}

std::vector<ListedRemoval> FindRemovals(const ReleaseFolder& root, const std::vector<EarlierRelease>& earlier)
{
    const std::set<CString> kept = PathsOf(root);
    std::vector<ListedRemoval> removals;
    for (const EarlierRelease& release : earlier) {
        for (const auto& entry : release.m_byPath) {
            // The set holds lower-case paths and the lookup is exact, so only a lower-case key can
            // match. Because folders are in the set too, an earlier file "\data" is not listed
            // when this release has "\data\x.bin".
            if (kept.count(entry.first)) continue;
            removals.push_back({ entry.second.m_strPath, Lower(entry.second.m_strFingerprint) });
        }
    }
    std::sort(removals.begin(), removals.end(), [](const ListedRemoval& a, const ListedRemoval& b) {
        const int nPath = wcscmp(a.strPath, b.strPath);
        return nPath != 0 ? nPath < 0 : wcscmp(a.strFingerprint, b.strFingerprint) < 0;
    });
    // std::unique drops only neighbours, so it relies on the sort above. A file that stayed the
    // same through three earlier releases comes in three times and leaves once; with two different
    // contents it keeps two entries.
    removals.erase(std::unique(removals.begin(), removals.end(), [](const ListedRemoval& a, const ListedRemoval& b) {
        return a.strPath == b.strPath && a.strFingerprint == b.strFingerprint;
    }), removals.end());
    return removals;
}

bool CheckRemovalsAllowed(const std::vector<ListedRemoval>& removals, CString& strProblem)
{
    // Exactly kMaxListedRemovals entries still pass.
    if (removals.size() > kMaxListedRemovals) {
        strProblem.Format(L"%u files of earlier releases left this one, more than the %u removals an updater reads; "
                          L"publish from fewer earlier releases (--delta-from)",
                          static_cast<unsigned>(removals.size()), static_cast<unsigned>(kMaxListedRemovals));
        return false;
    }
    for (const ListedRemoval& removal : removals) {
        if (!IsKeptFromRemoval(removal.strPath)) continue;
        strProblem = removal.strPath + L": left the release, but no removal may take it (every install would lose "
                                       L"its updater, or its own settings or log); put it back into the release";
        return false;
    }
    return true;
}
