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
#include <map>
#include <vector>

struct StagedManifest;

// What a staged file looked like when it was read whole and found as its
// record says, and flushed: its size and times. A file that still looks so
// when the files are put in place is not read again.
struct StagedFileStamp {
    CString strFingerprint;   // the record's, that the file was read against
    ULONGLONG nSize = 0;
    FILETIME created = {};
    FILETIME written = {};
};
// By item path, as recorded.
typedef std::map<CString, StagedFileStamp> PrecheckedFiles;

// Reads and flushes the recorded files while Quillora still runs, so that
// its downtime holds only the renames. Only what passes goes into checked;
// whatever does not is checked again, in full, by CollectStagedFiles.
void PrecheckStagedFiles(const InstallFolders& folders, const StagedManifest& manifest, PrecheckedFiles& checked);

// False when a file cannot be put in place now: failure names it, and
// bCanPass tells whether it may pass by the next run (a file held by
// another program) or never can (missing, changed, a link, a second entry
// for one path, or its target is a folder or lies below a file).
// installed tells for each file whether an installed file is in its place.
// prechecked, when given, names files already read and flushed that are
// taken as checked while they still look as they did then.
bool CollectStagedFiles(const InstallFolders& folders, const StagedManifest* pManifest, std::vector<CString>& files,
                        std::vector<char>& installed, InstallFailure& failure,
                        const PrecheckedFiles* pPrechecked = nullptr);
