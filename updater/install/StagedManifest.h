// The record of a pending update that the finish page writes beside the
// staged files: which files were downloaded, with their sizes, fingerprints
// and write times, and which version the install folder held before. The
// deferred installation puts exactly these files in place and nothing else.
//
// Format, UTF-8 lines of tab-separated fields:
//   Quillora staged update 1
//   installed-version <TAB> <version>
//   file <TAB> <size> <TAB> <SHA-1> [<TAB> <write time, 100 ns since 1601>] <TAB> <item path>
#pragma once
#include "AfxString.h"
#include <vector>

class UpdateItem;

struct StagedFile {
    CString strPath;          // item path, "\bin\tool.dll"
    long long nSize = 0;
    CString strFingerprint;   // 40 lowercase hexadecimal digits
    // When the staged file was last written (0: not recorded). A file still
    // bearing that time has not been written since its fingerprint was
    // checked, so the installation need not read it again.
    unsigned long long nWriteTime = 0;
};

struct StagedManifest {
    CString strInstalledVersion;   // what "version" said before the update
    std::vector<StagedFile> files;
};

// Work folder + "\manifest".
CString GetStagedManifestPath();

// The file items of a downloaded tree, as staged below the staging folder,
// with the write times of the staged copies. A file the list gives no
// fingerprint for gets the one of its staged copy.
std::vector<StagedFile> StagedFilesOf(const UpdateItem& root, const CString& strStagingFolder);

// Written whole under a temporary name and then renamed into place, so a
// reader finds either no manifest or a complete one.
bool WriteStagedManifest(const CString& strPath, const StagedManifest& manifest);
// False when there is no manifest or it is not one this program wrote.
bool ReadStagedManifest(const CString& strPath, StagedManifest& manifest);

// The last write time of a file (0 when it cannot be read).
unsigned long long GetFileWriteTime(const CString& strPath);
