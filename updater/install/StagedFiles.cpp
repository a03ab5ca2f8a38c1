#include "StagedFiles.h"
#include "AfxFileFind.h"
#include "Fingerprint.h"
#include "FolderTree.h"
#include "ItemPath.h"
#include "ParallelWork.h"
#include "StagedManifest.h"
#include <map>
#include <set>

namespace {
const wchar_t kListName[] = L"\\updatelist.xml";
const wchar_t kWorkFolderName[] = L"\\update";

bool NeverInstallable(InstallFailure& failure, const CString& strPath, const wchar_t* pszCall, DWORD dwError)
{
    failure.strPath = strPath;
    failure.strCall = pszCall;
    failure.dwError = dwError;
    failure.bCanPass = false;
    return false;
}

// True when every folder on the staged path's way below the staging folder
// is real; a link met on the way is removed. Folders found real are noted,
// as many files share them.
bool IsReachableWithoutLinks(const CString& strStaging, const CString& strPath, std::set<CString>& realFolders)
{
    for (int nSlash = strPath.Find(L'\\', 1); nSlash > 0; nSlash = strPath.Find(L'\\', nSlash + 1)) {
        const CString strFolder = strPath.Left(nSlash);
        if (realFolders.count(strFolder)) continue;
        if (IsLinkPath(strStaging + strFolder)) {
            RemoveLinkAt(strStaging + strFolder);
            return false;
        }
        realFolders.insert(strFolder);
    }
    return true;
}

bool StartsWithWorkFolder(const CString& strPath)
{
    const int nLength = static_cast<int>(wcslen(kWorkFolderName));
    return strPath.Left(nLength).CompareNoCase(kWorkFolderName) == 0 &&
           (strPath.GetLength() == nLength || strPath[nLength] == L'\\');
}

// Size and kind of a staged file, looked at without opening it; whether it
// still bears the recorded write time.
bool IsStagedFileOfSize(const CString& strPath, const StagedFile& file, bool& bUnwritten, DWORD& dwError)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(strPath, GetFileExInfoStandard, &data)) {
        dwError = GetLastError();
        return false;
    }
    dwError = ERROR_FILE_INVALID;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link in a staged file's place is removed, never followed.
        RemoveLinkAt(strPath);
        dwError = ERROR_CANT_ACCESS_FILE;
        return false;
    }
    const long long nActual = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const unsigned long long nWritten =
        (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    bUnwritten = file.nWriteTime != 0 && nWritten == file.nWriteTime;
    return nActual == file.nSize;
}

bool CheckRecordedFiles(const InstallFolders& folders, const StagedManifest& manifest, std::vector<CString>& files,
                        InstallFailure& failure)
{
    // A file unwritten since the finish page checked it is not read again.
    std::vector<char> matches(manifest.files.size(), 0);
    std::set<CString> realFolders;
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        const StagedFile& file = manifest.files[i];
        DWORD dwError = 0;
        bool bUnwritten = false;
        if (!IsPlainItemPath(file.strPath) || StartsWithWorkFolder(file.strPath))
            return NeverInstallable(failure, file.strPath, L"IsPlainItemPath", ERROR_INVALID_NAME);
        if (!IsReachableWithoutLinks(folders.strStaging, file.strPath, realFolders))
            return NeverInstallable(failure, file.strPath, L"GetFileAttributesW", ERROR_CANT_ACCESS_FILE);
        if (!IsStagedFileOfSize(folders.strStaging + file.strPath, file, bUnwritten, dwError))
            return NeverInstallable(failure, file.strPath, L"GetFileAttributesExW", dwError);
        matches[i] = bUnwritten;
    }
    // Reading every byte again is what this costs; a few threads share it.
    ForEachIndexInParallel(manifest.files.size(), [&](size_t i) {
        if (matches[i]) return;
        try {
            const StagedFile& file = manifest.files[i];
            matches[i] = GetFileFingerprint(folders.strStaging + file.strPath).CompareNoCase(file.strFingerprint) == 0;
        } catch (...) {
            matches[i] = 0;
        }
    });
    for (size_t i = 0; i < manifest.files.size(); ++i) {
        if (!matches[i]) return NeverInstallable(failure, manifest.files[i].strPath, L"GetFileFingerprint", ERROR_CRC);
        files.push_back(manifest.files[i].strPath);
    }
    return true;
}

void CollectTree(const CString& strStaging, const CString& strFolder, std::vector<CString>& files)
{
    CFileFind finder;
    BOOL bMore = finder.FindFile(strStaging + strFolder + L"\\*");
    while (bMore) {
        bMore = finder.FindNextFile();
        if (finder.IsDots()) continue;
        const CString strPath = strFolder + L"\\" + finder.GetFileName();
        if (finder.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) {
            RemoveLinkAt(strStaging + strPath);
            continue;
        }
        if (strFolder.IsEmpty() && (strPath.CompareNoCase(kListName) == 0 || StartsWithWorkFolder(strPath))) continue;
        if (finder.IsDirectory()) CollectTree(strStaging, strPath, files);
        else files.push_back(strPath);
    }
    finder.Close();
}
}

bool CollectStagedFiles(const InstallFolders& folders, const StagedManifest* pManifest, std::vector<CString>& files,
                        std::vector<char>& installed, InstallFailure& failure)
{
    files.clear();
    installed.clear();
    if (pManifest) {
        if (!CheckRecordedFiles(folders, *pManifest, files, failure)) return false;
    } else {
        CollectTree(folders.strStaging, CString(), files);
    }
    std::map<CString, DWORD> installedFolders;
    for (const CString& strPath : files) {
        DWORD dwTarget = INVALID_FILE_ATTRIBUTES;
        if (FileTargetClashes(folders.strInstall, strPath, &installedFolders, &dwTarget))
            return NeverInstallable(failure, strPath, L"GetFileAttributesW", ERROR_DIRECTORY);
        installed.push_back(dwTarget != INVALID_FILE_ATTRIBUTES);
    }
    return true;
}
