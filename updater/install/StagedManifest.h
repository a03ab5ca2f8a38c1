// The record of a pending update that the finish page writes beside the
// staged files: which files were staged, with their sizes and fingerprints,
// and which version the install folder held before. The deferred
// installation puts exactly these files in place and nothing else, each
// checked against its fingerprint.
//
// Format, UTF-8 lines of tab-separated fields:
//   Quillora staged update 1
//   installed-version <TAB> <version>
//   file <TAB> <size> <TAB> <SHA-1> <TAB> <item path>
//   remove <TAB> <SHA-1> <TAB> <item path>     (an installed file that left the release)
// (Earlier versions wrote a write time before the item path; it is read
// and not used.)
#pragma once
#include "AfxString.h"
#include <vector>

class UpdateItem;

struct StagedFile {
    CString strPath;          // item path, "\bin\tool.dll"
    long long nSize = 0;
    CString strFingerprint;   // 40 lowercase hexadecimal digits
};

// An installed file that left the release: removed only while its
// fingerprint is still this one, the earlier release's.
struct StagedRemoval {
    CString strPath;          // item path
    CString strFingerprint;   // 40 lowercase hexadecimal digits
};

struct StagedManifest {
    CString strInstalledVersion;   // what "version" said before the update
    std::vector<StagedFile> files;
    std::vector<StagedRemoval> removals;
};

// Work folder + "\manifest".
CString GetStagedManifestPath();

// The file items of a downloaded tree as staged below the staging folder,
// one entry per path (compared without regard to case), with the staged
// copies' sizes. A file the list gives no fingerprint for gets the one of
// its staged copy.
std::vector<StagedFile> StagedFilesOf(const UpdateItem& root, const CString& strStagingFolder);

// Written whole under a temporary name and then renamed into place, so a
// reader finds either no manifest or a complete one.
bool WriteStagedManifest(const CString& strPath, const StagedManifest& manifest);
// False when there is no manifest or it is not one this program wrote.
bool ReadStagedManifest(const CString& strPath, StagedManifest& manifest);
