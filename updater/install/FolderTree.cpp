#include "FolderTree.h"
#include "AfxFileFind.h"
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

// A file is copied under this suffix beside its target and then moved over it
// in one step, so a run that dies in the middle of a copy never leaves a
// half-written file in the target's place.
const wchar_t* const kPartialSuffix = L".partial~";

void RemoveFile(const CString& strPath)
{
    SetFileAttributesW(strPath, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(strPath);
}

bool CopyFileWhole(const CString& strSource, const CString& strTarget)
{
    CString strPartial = strTarget + kPartialSuffix;
    // What an earlier run left when it died half-way; it may be read-only,
    // as the copy takes the source's attributes.
    RemoveFile(strPartial);
    if (CopyFileW(strSource, strPartial, FALSE) && MoveFileExW(strPartial, strTarget, MOVEFILE_REPLACE_EXISTING))
        return true;
    RemoveFile(strPartial);
    return false;
}

void RemoveLink(const CFileFind& finder)
{
    // A link to a folder is removed as a folder, which leaves its target alone.
    if (finder.IsDirectory()) RemoveDirectoryW(finder.GetFilePath());
    else DeleteFileW(finder.GetFilePath());
}
}

void DeleteFolderTree(CString strFolder)
{
    CFileFind finder;
    BOOL bMore = finder.FindFile(strFolder + L"\\*.*");
    while (bMore) {
        bMore = finder.FindNextFile();
        if (finder.IsDots()) continue;
        if (IsLink(finder)) RemoveLink(finder);
        else if (finder.IsDirectory()) DeleteFolderTree(finder.GetFilePath());
        else DeleteFileW(finder.GetFilePath());
    }
    finder.Close();
    RemoveDirectoryW(strFolder);
}

void CreateFolderForFile(CString strPath)
{
    int nSlash = strPath.ReverseFind(L'\\');
    CString strFolder = strPath.Left(nSlash + 1);
    if (strFolder.IsEmpty()) return;
    SHCreateDirectoryExW(nullptr, strFolder, nullptr);
}

bool FileExists(CString strPath)
{
    CFileFind finder;
    BOOL bFound = finder.FindFile(strPath);
    finder.Close();
    return bFound != FALSE;
}

bool CopyFolderTree(CString strSource, CString strDest)
{
    strSource = WithTrailingBackslash(strSource);
    strDest = WithTrailingBackslash(strDest);
    bool bAllCopied = true;
    CFileFind finder;
    BOOL bMore = finder.FindFile(strSource + L"*.*");
    CreateDirectoryW(strDest, nullptr);
    try {
        while (bMore) {
            bMore = finder.FindNextFile();
            if (finder.IsDots() || IsLink(finder)) continue;
            CString strTarget = strDest + finder.GetFileName();
            if (finder.IsDirectory()) {
                if (!CopyFolderTree(finder.GetFilePath(), strTarget)) bAllCopied = false;
            } else if (!CopyFileWhole(finder.GetFilePath(), strTarget)) {
                bAllCopied = false;
            }
        }
    } catch (...) {
        bAllCopied = false;
    }
    finder.Close();
    return bAllCopied;
}
