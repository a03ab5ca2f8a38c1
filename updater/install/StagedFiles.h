// Which staged files a pending update puts in place. With the finish page's
// record: exactly the recorded files, each checked for its size and
// fingerprint, never a file added later. Without one (an update staged by an
// earlier version of the updater): every staged file but the check's list.
// Links found in the staging folder are removed, never followed.
#pragma once
#include "AfxString.h"
#include "InstallTransaction.h"
#include <vector>

struct StagedManifest;

// False when a file can never be put in place (missing, changed, a link, or
// its target is a folder or lies below a file); failure names it.
// installed tells for each file whether an installed file is in its place.
bool CollectStagedFiles(const InstallFolders& folders, const StagedManifest* pManifest, std::vector<CString>& files,
                        std::vector<char>& installed, InstallFailure& failure);
