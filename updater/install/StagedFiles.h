// Which staged files a pending update puts in place. With the finish page's
// record: exactly the recorded files, each read whole and checked against
// its fingerprint, never a file added later. Without one (an update staged
// by an earlier version of the updater): every staged file but the check's
// list and its signature. Every staged file is flushed to the disk before
// anything installed changes. Links found in the staging folder are never
// followed; where the system can remove the link itself, it goes.
#pragma once
#include "AfxString.h"
#include "InstallTransaction.h"
#include <vector>

struct StagedManifest;

// False when a file cannot be put in place now: failure names it, and
// bCanPass tells whether it may pass by the next run (a file held by
// another program) or never can (missing, changed, a link, a second entry
// for one path, or its target is a folder or lies below a file).
// installed tells for each file whether an installed file is in its place.
bool CollectStagedFiles(const InstallFolders& folders, const StagedManifest* pManifest, std::vector<CString>& files,
                        std::vector<char>& installed, InstallFailure& failure);
