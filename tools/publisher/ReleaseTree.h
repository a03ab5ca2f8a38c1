// The files of a release folder, as the update list names them.
#pragma once
#include "AfxString.h"
#include <vector>

struct ReleaseFile {
    CString m_strName;
    CString m_strPath;          // item path: leading backslash, backslashes between folders
    ULONGLONG m_nSize = 0;
    CString m_strFingerprint;
    CString m_strSha256;
};

struct ReleaseFolder {
    CString m_strName;
    CString m_strPath;          // item path of the folder; empty for the release itself
    std::vector<ReleaseFolder> m_folders;
    std::vector<ReleaseFile> m_files;
};

// Reads the tree below strRoot in a stable order: in each folder the
// sub-folders, then the files, each by name compared ordinally. Folders
// without any file below them are left out: there is nothing to send. On a
// name or a file the updater would not take, returns false with strProblem
// naming it.
bool ReadReleaseTree(const CString& strRoot, ReleaseFolder& root, CString& strProblem);

// Every file of the tree, in list order.
void CollectReleaseFiles(const ReleaseFolder& folder, std::vector<const ReleaseFile*>& files);
