// Files that left the release: each file an earlier release (--delta-from)
// had at a path this release lacks, with that earlier file's fingerprint, so
// that an install still holding exactly that file loses it.
#pragma once
#include "EarlierReleases.h"
#include "UpdateList.h"

// Sorted by path, then fingerprint; one entry per distinct pair. A path that
// this release holds (letter case aside), or that lies on the way to one of
// its files, is not listed.
std::vector<ListedRemoval> FindRemovals(const ReleaseFolder& root, const std::vector<EarlierRelease>& earlier);

// False, with the problem, when a removal would take a file that no removal
// may (the updater's program, an install's own files: IsKeptFromRemoval).
bool CheckRemovalsAllowed(const std::vector<ListedRemoval>& removals, CString& strProblem);
