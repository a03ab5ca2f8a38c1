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
            } else if (!CopyFileW(finder.GetFilePath(), strTarget, FALSE)) {
                bAllCopied = false;
            }
        }
    } catch (...) {
        bAllCopied = false;
    }
    finder.Close();
    return bAllCopied;
}
