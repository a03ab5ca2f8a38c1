#include "ReleaseTree.h"
#include "AfxFileFind.h"
#include "Fingerprint.h"
#include "ItemPath.h"
#include <algorithm>

namespace {
// The updater keeps sizes in a signed 32-bit integer.
const ULONGLONG kLargestFileSize = 0x7FFFFFFF;
// No install folder is shorter; a path that does not fit below this one
// fits nowhere.
const wchar_t kShortestInstallFolder[] = L"C:\\Q";

struct FolderEntry {
    CString m_strName;
    bool m_bFolder;
    bool m_bLink;             // a reparse point: junction or symbolic link
    ULONGLONG m_nSize;
};

bool ListFolder(const CString& strFolder, std::vector<FolderEntry>& entries)
{
    CFileFind finder;
    BOOL bMore = finder.FindFile(strFolder + L"\\*");
    // Even an empty folder lists "." and "..": failing here means unreadable.
    if (!bMore) return false;
    while (bMore) {
        bMore = finder.FindNextFile();
        if (finder.IsDots()) continue;
        entries.push_back({ finder.GetFileName(), finder.IsDirectory() != FALSE,
                            finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT) != FALSE, finder.GetLength() });
    }
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return wcscmp(a.m_strName, b.m_strName) < 0;
    });
    return true;
}

// Paths the updater itself uses below the install folder: the staging
// folder "\update", whose downloaded list is "\update\updatelist.xml". A
// file staged there would overwrite the list or vanish with the staging
// folder after installing.
bool IsStagingPath(const CString& strItemPath)
{
    return strItemPath.CompareNoCase(L"\\update") == 0 || strItemPath.CompareNoCase(L"\\updatelist.xml") == 0;
}

bool Refuse(const CString& strDiskPath, const wchar_t* pszWhy, CString& strProblem)
{
    strProblem = strDiskPath + L": " + pszWhy;
    return false;
}

bool IsLessIgnoringCase(const CString& a, const CString& b)
{
    return CompareStringOrdinal(a, a.GetLength(), b, b.GetLength(), TRUE) == CSTR_LESS_THAN;
}

// A folder made on a case-sensitive file system may hold names that differ
// only in letter case; on Windows both would land in one file.
bool FindCaseTwins(const std::vector<FolderEntry>& entries, const CString& strDisk, CString& strProblem)
{
    std::vector<CString> names;
    for (const FolderEntry& entry : entries) names.push_back(entry.m_strName);
    // Ties in ordinal order, so that the message is the same on every run.
    std::sort(names.begin(), names.end(), [](const CString& a, const CString& b) {
        return IsLessIgnoringCase(a, b) || (!IsLessIgnoringCase(b, a) && wcscmp(a, b) < 0);
    });
    for (size_t i = 1; i < names.size(); ++i) {
        if (!IsLessIgnoringCase(names[i - 1], names[i])) {
            strProblem = strDisk + L"\\" + names[i] + L": differs from \"" + names[i - 1] +
                         L"\" only in letter case, and Windows keeps one file for both";
            return true;
        }
    }
    return false;
}

bool ReadFolder(const CString& strDisk, ReleaseFolder& folder, CString& strProblem)
{
    std::vector<FolderEntry> entries;
    if (!ListFolder(strDisk, entries)) return Refuse(strDisk, L"this folder cannot be read", strProblem);
    if (FindCaseTwins(entries, strDisk, strProblem)) return false;
    for (const FolderEntry& entry : entries) {
        const CString strItemPath = folder.m_strPath + L"\\" + entry.m_strName;
        const CString strDiskPath = strDisk + L"\\" + entry.m_strName;
        if (IsStagingPath(strItemPath))
            return Refuse(strDiskPath, L"the updater keeps its own downloads under this name", strProblem);
        if (IsInstallOwnFile(strItemPath))
            return Refuse(strDiskPath, L"an install's own settings or log, which no release may carry: every install "
                                       L"that took it would lose its own (copied from an install? take it out)", strProblem);
        if (!IsPlainItemPath(strItemPath))
            return Refuse(strDiskPath, L"the updater refuses this name (a device name, a forbidden character, a dot or blank at the end, or over 255 characters)", strProblem);
        if (entry.m_bFolder) {
            // The updater never follows links in its folders; nor does the release.
            if (entry.m_bLink)
                return Refuse(strDiskPath, L"a link to a folder; copy its contents into the release instead", strProblem);
            ReleaseFolder sub;
            sub.m_strName = entry.m_strName;
            sub.m_strPath = strItemPath;
            if (!ReadFolder(strDiskPath, sub, strProblem)) return false;
            if (!sub.m_files.empty() || !sub.m_folders.empty()) folder.m_folders.push_back(std::move(sub));
            continue;
        }
        if (!FitsInstallFolder(kShortestInstallFolder, strItemPath))
            return Refuse(strDiskPath, L"the path is too long for the updater to stage it in any install folder", strProblem);
        if (entry.m_nSize > kLargestFileSize)
            return Refuse(strDiskPath, L"larger than the updater can take (2 GiB less one byte)", strProblem);
        ReleaseFile file;
        file.m_strName = entry.m_strName;
        file.m_strPath = strItemPath;
        file.m_nSize = entry.m_nSize;
        file.m_strFingerprint = GetFileFingerprint(strDiskPath);
        file.m_strSha256 = GetFileSha256(strDiskPath);
        if (file.m_strFingerprint.GetLength() != 40 || file.m_strSha256.GetLength() != 64)
            return Refuse(strDiskPath, L"this file cannot be read", strProblem);
        folder.m_files.push_back(std::move(file));
    }
    return true;
}
}

bool ReadReleaseTree(const CString& strRoot, ReleaseFolder& root, CString& strProblem)
{
    root = ReleaseFolder();
    return ReadFolder(strRoot, root, strProblem);
}

void CollectReleaseFiles(const ReleaseFolder& folder, std::vector<const ReleaseFile*>& files)
{
    for (const ReleaseFolder& sub : folder.m_folders) CollectReleaseFiles(sub, files);
    for (const ReleaseFile& file : folder.m_files) files.push_back(&file);
}
