/*
 * Deletes and copies folder trees, and tests or prepares single paths, while keeping links from
 * carrying the work outside the tree. A deletion walk resolves its folder's final path once, then
 * removes links as links, recurses into real folders and checks each file against that path before
 * deleting it. The walks return no result: whatever is kept makes the closing RemoveDirectoryW
 * fail, so its parent folders stay too.
 */
#include "FolderTree.h"
#include "AfxFileFind.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "FileBytes.h"
#include "LinkCheck.h"
#include <shlobj.h>

namespace {
CString WithTrailingBackslash(CString str)
{
    if (str.IsEmpty() || str[str.GetLength() - 1] != L'\\') str += L'\\';
    return str;
}

bool IsLink(const CFileFind& finder)
{
    return finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT) != FALSE;
}

bool CopyFileWhole(const CString& strSource, const CString& strTarget)
{
    // The copy sits in the target's own folder, so the later move is a rename within one volume.
    CString strPartial = strTarget + kPartialFileSuffix;
    // What an earlier run left when it died half-way; it may be read-only,
    // as the copy takes the source's attributes.
    RemoveFileUnlessLink(strPartial);
    // The target is replaced only after a complete copy; if either call fails, the old target
    // keeps its content.
    if (CopyFileW(strSource, strPartial, FALSE) && MoveFileExW(strPartial, strTarget, MOVEFILE_REPLACE_EXISTING))
        return true;
    RemoveFileUnlessLink(strPartial);
    return false;
}

void RemoveLink(const CFileFind& finder)
{
    RemoveLinkAt(finder.GetFilePath());
}
}

// The link test has to come before the search, which would otherwise list and delete what the link
// points to.
void DeleteFolderTree(CString strFolder)
{
    // A link in the folder's own place goes as the link alone.
    if (IsLinkPath(strFolder)) {
        RemoveLinkAt(strFolder);
        return;
    }
    DWORD dwError = 0;
    const CString strFinalFolder = FinalPathOf(strFolder, dwError);
    CFileFind finder;
    BOOL bMore = finder.FindFile(strFolder + L"\\*.*");
    while (bMore) {
        // FindNextFile loads the current entry and tells whether another follows, so the last
        // entry is still handled in the round that ends the loop.
        bMore = finder.FindNextFile();
        if (finder.IsDots()) continue;
        // Links are tested first because a junction also counts as a directory and would be
        // entered.
        if (IsLink(finder)) RemoveLink(finder);
        else if (finder.IsDirectory()) DeleteFolderTree(finder.GetFilePath());
        else DeleteFileInWalk(strFinalFolder, finder.GetFilePath());
    }
    // An open search handle would keep the folder from being removed.
    finder.Close();
    RemoveDirectoryW(strFolder);
}

// Deletes the tree but spares the folder strKept and the folders leading to it. strKept has to lie
// strictly below strFolder; if it is the same folder or lies elsewhere, everything goes.
void DeleteFolderTreeExcept(const CString& strFolder, const CString& strKept)
{
    const int nLength = strFolder.GetLength();
    // For the folder C:\A, C:\A\K passes with its 6 characters and the backslash at index 4;
    // C:\AB\K has a B there and doesn't.
    const bool bBelow = strKept.GetLength() > nLength + 1 && strKept[nLength] == L'\\' &&
                        strKept.Left(nLength).CompareNoCase(strFolder) == 0;
    if (!bBelow || IsLinkPath(strFolder)) {
        DeleteFolderTree(strFolder);
        return;
    }
    DWORD dwError = 0;
    const CString strFinalFolder = FinalPathOf(strFolder, dwError);
    CFileFind finder;
    BOOL bMore = finder.FindFile(strFolder + L"\\*.*");
    while (bMore) {
        bMore = finder.FindNextFile();
        if (finder.IsDots()) continue;
        const CString strPath = finder.GetFilePath();
        const bool bKept = strPath.CompareNoCase(strKept) == 0;
        // With C:\A\M\K kept, C:\A\M is on the way and is cleared around K rather than deleted
        // whole.
        const bool bOnTheWay = strKept.GetLength() > strPath.GetLength() && strKept[strPath.GetLength()] == L'\\' &&
                               strKept.Left(strPath.GetLength()).CompareNoCase(strPath) == 0;
        // The order decides: a link goes even at the kept path, and a plain file there is deleted,
        // as only a real folder is spared.
        if (IsLink(finder)) RemoveLink(finder);
        else if (bKept && finder.IsDirectory()) continue;
        else if (bOnTheWay && finder.IsDirectory()) DeleteFolderTreeExcept(strPath, strKept);
        else if (finder.IsDirectory()) DeleteFolderTree(strPath);
        else DeleteFileInWalk(strFinalFolder, strPath);
    }
    finder.Close();
    RemoveDirectoryW(strFolder);
}

void CreateFolderForFile(CString strPath)
{
    // A bare file name has no backslash, so ReverseFind gives -1, the folder is empty and nothing
    // is created.
    int nSlash = strPath.ReverseFind(L'\\');
    CString strFolder = strPath.Left(nSlash + 1);
    if (strFolder.IsEmpty()) return;
    SHCreateDirectoryExW(nullptr, strFolder, nullptr);
}

bool FileExists(CString strPath)
{
    CFileFind finder;
    // A directory search answers this, so a folder of that name counts too.
    BOOL bFound = finder.FindFile(strPath);
    finder.Close();
    return bFound != FALSE;
}

bool CopyFolderTree(CString strSource, CString strDest)
{
    strSource = WithTrailingBackslash(strSource);
    strDest = WithTrailingBackslash(strDest);
    // One failure doesn't stop the copy: the remaining entries are still tried, and the result
    // turns false for this folder and those above it.
    bool bAllCopied = true;
    CFileFind finder;
    BOOL bMore = finder.FindFile(strSource + L"*.*");
    CreateDirectoryW(strDest, nullptr);
    try {
        while (bMore) {
            bMore = finder.FindNextFile();
            // Skipped links don't count as failures.
            if (finder.IsDots() || IsLink(finder)) continue;
            CString strTarget = strDest + finder.GetFileName();
            if (finder.IsDirectory()) {
                if (!CopyFolderTree(finder.GetFilePath(), strTarget)) bAllCopied = false;
            } else if (!CopyFileWhole(finder.GetFilePath(), strTarget)) {
                bAllCopied = false;
            }
        }
    } catch (...) {
        // An exception ends this folder's loop only; the calling level goes on with its next
        // entry.
        bAllCopied = false;
    }
    finder.Close();
    return bAllCopied;
}

bool IsLinkPath(const CString& strPath)
{
    const DWORD dwAttributes = GetFileAttributesW(strPath);
    // INVALID_FILE_ATTRIBUTES has all bits set, so a missing path would pass as a link without the
    // first test. Only the path's last part is examined, not its parent folders.
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Returns true once the link is marked for deletion; it disappears when hLink closes on return.
// The backup flag lets CreateFileW open folder links as well as file links.
bool RemoveLinkAt(const CString& strPath)
{
    // Removed through a handle on the link itself. Where the system opens
    // only what a link points to (Wine's host links: a delete there deletes
    // the target, a folder's removal removes an empty target folder), the
    // link stays and is never entered.
    CHandle hLink(CreateFileW(strPath, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!hLink) {
        LogFailure(L"removing the link " + strPath, L"CreateFileW", GetLastError());
        return false;
    }
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(hLink, FileAttributeTagInfo, &tag, sizeof(tag))) {
        LogFailure(L"removing the link " + strPath, L"GetFileInformationByHandleEx", GetLastError());
        return false;
    }
    // Without the reparse flag the handle is on the target, and the deletion below would hit that
    // instead.
    if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        LogLine(L"kept the link " + strPath + L": the system reaches only what it points to");
        return false;
    }
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(hLink, FileDispositionInfo, &disposition, sizeof(disposition))) return true;
    LogFailure(L"removing the link " + strPath, L"SetFileInformationByHandle", GetLastError());
    return false;
}

namespace {
bool KeptAsLink(const CString& strPath)
{
    if (!LeadsElsewhere(strPath)) return false;
    LogLine(L"kept " + strPath + L", a link: what it points to is not ours");
    return true;
}
}

// Leaves the attributes alone, so a read-only file stays and gives false; RemoveFileUnlessLink
// clears the attribute first.
bool DeleteFileUnlessLink(const CString& strPath)
{
    return !KeptAsLink(strPath) && DeleteFileW(strPath) != FALSE;
}

bool RemoveFileUnlessLink(const CString& strPath)
{
    if (KeptAsLink(strPath)) return false;
    // DeleteFileW refuses read-only files. The attribute is cleared only after the link test, so
    // nothing is changed on a path that leads elsewhere.
    MakeWritable(strPath);
    return DeleteFileW(strPath) != FALSE;
}

bool DeleteFileInWalk(const CString& strFinalFolder, const CString& strPath)
{
    // Without a resolved folder to compare with, the file gets the full link test of its own.
    if (strFinalFolder.IsEmpty()) return DeleteFileUnlessLink(strPath);
    if (NameLeadsElsewhere(strFinalFolder, strPath)) {
        LogLine(L"kept " + strPath + L", a link: what it points to is not ours");
        return false;
    }
    return DeleteFileW(strPath) != FALSE;
}

// Makes sure a real folder stands at the path, replacing a file or link found there. Only the last
// level is created, so the parent has to exist.
bool MakeRealFolder(const CString& strFolder)
{
    const DWORD dwAttributes = GetFileAttributesW(strFolder);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES) {
        const bool bLink = (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool bFolder = (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (bFolder && !bLink) return true;
        if (bLink) RemoveLinkAt(strFolder);
        else RemoveFileUnlessLink(strFolder);
    }
    CreateDirectoryW(strFolder, nullptr);
    // The outcome is read afresh instead of taken from the calls above: a file or link that could
    // not be removed is still there and gives false.
    const DWORD dwNow = GetFileAttributesW(strFolder);
    return dwNow != INVALID_FILE_ATTRIBUTES && (dwNow & FILE_ATTRIBUTE_DIRECTORY) &&
           !(dwNow & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {
// The attributes of a folder below the root, asked of the system once.
DWORD FolderAttributes(const CString& strRoot, const CString& strFolder, std::map<CString, DWORD>* pKnownFolders)
{
    if (!pKnownFolders) return GetFileAttributesW(strRoot + strFolder);
    auto known = pKnownFolders->find(strFolder);
    if (known != pKnownFolders->end()) return known->second;
    // Missing folders are remembered too, and the key lacks the root. A map therefore serves one
    // root, and only while its folders don't change.
    return (*pKnownFolders)[strFolder] = GetFileAttributesW(strRoot + strFolder);
}
}

// Tells whether a file can't be placed because a folder has its name or a file stands where a
// parent folder is needed. The two paths are joined as they are, so the separator has to be in one
// of them.
bool FileTargetClashes(const CString& strRoot, const CString& strItemPath, std::map<CString, DWORD>* pKnownFolders,
                       DWORD* pdwTarget)
{
    const DWORD dwTarget = GetFileAttributesW(strRoot + strItemPath);
    if (pdwTarget) *pdwTarget = dwTarget;
    if (dwTarget != INVALID_FILE_ATTRIBUTES && (dwTarget & FILE_ATTRIBUTE_DIRECTORY)) return true;
    // For bin\x\a.dll this checks bin, then bin\x. The search starts at index 1 to pass over a
    // leading backslash.
    for (int nSlash = strItemPath.Find(L'\\', 1); nSlash > 0; nSlash = strItemPath.Find(L'\\', nSlash + 1)) {
        const DWORD dwFolder = FolderAttributes(strRoot, strItemPath.Left(nSlash), pKnownFolders);
        if (dwFolder == INVALID_FILE_ATTRIBUTES) return false;   // created when needed
        if (!(dwFolder & FILE_ATTRIBUTE_DIRECTORY)) return true;
    }
    return false;
}

CString ExtendedLengthPath(const CString& strPath)
{
    const int nLength = strPath.GetLength();
    if (nLength >= 3 && strPath[1] == L':' && strPath[2] == L'\\') return L"\\\\?\\" + strPath;
    if (nLength >= 3 && strPath[0] == L'\\' && strPath[1] == L'\\' && strPath[2] != L'?' && strPath[2] != L'.')
        return L"\\\\?\\UNC" + strPath.Mid(1);
    return strPath;
}
