#include "StagedFiles.h"
#include "AfxFileFind.h"
#include "AfxHandle.h"
#include "Fingerprint.h"
#include "FolderTree.h"
#include "ItemPath.h"
#include "DiagnosticLog.h"
#include "LinkCheck.h"
#include "ParallelWork.h"
#include "Sha1.h"
#include "StagedManifest.h"
#include <map>
#include <set>

namespace {
const wchar_t kListName[] = L"\\updatelist.xml";
const wchar_t kListSignatureName[] = L"\\updatelist.xml.sig";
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

// Without removing anything: a folder on the way, or the name, is a link.
// Folders found real are noted.
bool HasLinkBelow(const CString& strStaging, const CString& strPath, std::set<CString>& realFolders)
{
    for (int nSlash = strPath.Find(L'\\', 1); nSlash > 0; nSlash = strPath.Find(L'\\', nSlash + 1)) {
        const CString strFolder = strPath.Left(nSlash);
        if (realFolders.count(strFolder)) continue;
        if (IsLinkPath(strStaging + strFolder)) return true;
        realFolders.insert(strFolder);
    }
    return IsLinkPath(strStaging + strPath);
}

bool StagedLinkFound(InstallFailure& failure, const CString& strPath)
{
    LogLine(L"install: the staged " + strPath + L" is a link; it is never followed");
    return NeverInstallable(failure, strPath, L"GetFinalPathNameByHandleW", kLinkFoundError);
}

bool StartsWithWorkFolder(const CString& strPath)
{
    const int nLength = static_cast<int>(wcslen(kWorkFolderName));
    return strPath.Left(nLength).CompareNoCase(kWorkFolderName) == 0 &&
           (strPath.GetLength() == nLength || strPath[nLength] == L'\\');
}

// A staged file is a plain file: a link in its place is removed, never
// followed; a missing one can never pass.
bool IsPlainStagedFile(const CString& strPath, DWORD& dwError)
{
    const DWORD dwAttributes = GetFileAttributesW(strPath);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        dwError = GetLastError();
        return false;
    }
    dwError = ERROR_FILE_INVALID;
    if (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        RemoveLinkAt(strPath);
        dwError = ERROR_CANT_ACCESS_FILE;
        return false;
    }
    return (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CanNeverPass(DWORD dwError)
{
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND || dwError == ERROR_CRC;
}

// Reads every byte of a staged file once, compares its fingerprint (when
// one is given) and flushes it to the disk: what replaces the originals must
// be there whole before they go. ERROR_SUCCESS, or why not.
DWORD CheckAndFlush(const CString& strPath, const CString& strFingerprint)
{
    CHandle hFile(CreateFileW(strPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    bool bFlush = true;
    if (!hFile && GetLastError() == ERROR_ACCESS_DENIED) {
        // A read-only staged file is still checked; only its flush is left
        // to the system.
        hFile.Attach(CreateFileW(strPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        bFlush = false;
    }
    if (!hFile) return GetLastError();
    if (!strFingerprint.IsEmpty()) {
        std::vector<unsigned char> buffer(256 * 1024);
        CSha1 sha1;
        for (;;) {
            DWORD dwRead = 0;
            if (!ReadFile(hFile, buffer.data(), static_cast<DWORD>(buffer.size()), &dwRead, nullptr)) return GetLastError();
            if (dwRead == 0) break;
            sha1.Update(buffer.data(), dwRead);
        }
        unsigned char digest[CSha1::DigestSize];
        sha1.Final(digest);
        if (DigestToText(digest).CompareNoCase(strFingerprint) != 0) return ERROR_CRC;
    }
    if (bFlush && !FlushFileBuffers(hFile)) return GetLastError();
    return ERROR_SUCCESS;
}

bool ReadStamp(const CString& strPath, StagedFileStamp& stamp)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(strPath, GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    stamp.nSize = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp.created = data.ftCreationTime;
    stamp.written = data.ftLastWriteTime;
    return true;
}

bool SameStamp(const StagedFileStamp& one, const StagedFileStamp& other)
{
    return one.nSize == other.nSize && CompareFileTime(&one.created, &other.created) == 0 &&
           CompareFileTime(&one.written, &other.written) == 0;
}

// Whether the file was checked before, against the same fingerprint, and
// still looks as it did then.
bool IsStillPrechecked(const CString& strStaging, const CString& strPath, const CString& strFingerprint,
                       const PrecheckedFiles* pPrechecked)
{
    if (!pPrechecked || strFingerprint.IsEmpty()) return false;
    const auto found = pPrechecked->find(strPath);
    if (found == pPrechecked->end() || found->second.strFingerprint.CompareNoCase(strFingerprint) != 0) return false;
    StagedFileStamp now;
    return ReadStamp(strStaging + strPath, now) && SameStamp(now, found->second);
}

// Checks and flushes the files in parallel; false with the first failure
// in the files' order.
// With links given, each file is first asked whether it reaches itself (a
// Wine host link shows as a plain file), on the same threads.
bool CheckAndFlushAll(const CString& strStaging, const std::vector<CString>& files,
                      const std::vector<CString>& fingerprints, InstallFailure& failure,
                      const PrecheckedFiles* pPrechecked = nullptr, const CLinkCheck* pLinks = nullptr)
{
    std::vector<DWORD> errors(files.size(), ERROR_SUCCESS);
    std::vector<char> linked(files.size(), 0);
    if (pLinks) pLinks->ResolveRoot();
    ForEachIndexInParallel(
        files.size(),
        [&](size_t i) {
            if (pLinks && !pLinks->ReachesItself(files[i])) {
                linked[i] = 1;
                return;
            }
            const CString strFingerprint = fingerprints.empty() ? CString() : fingerprints[i];
            if (IsStillPrechecked(strStaging, files[i], strFingerprint, pPrechecked)) return;
            errors[i] = CheckAndFlush(strStaging + files[i], strFingerprint);
        },
        [&](size_t i) { errors[i] = ERROR_NOT_ENOUGH_MEMORY; });
    for (size_t i = 0; i < files.size(); ++i) {
        if (linked[i]) return StagedLinkFound(failure, files[i]);
        if (errors[i] == ERROR_SUCCESS) continue;
        const wchar_t* pszCall = errors[i] == ERROR_CRC ? L"GetFileFingerprint" : L"FlushFileBuffers";
        NeverInstallable(failure, files[i], pszCall, errors[i]);
        // Held by another program, say: the next run checks it again.
        failure.bCanPass = !CanNeverPass(errors[i]);
        return false;
    }
    return true;
}

bool CheckRecordedFiles(const InstallFolders& folders, const StagedManifest& manifest, std::vector<CString>& files,
                        InstallFailure& failure, const PrecheckedFiles* pPrechecked)
{
    std::set<CString> realFolders;
    std::set<CString> seen;
    const CLinkCheck stagedLinks(folders.strStaging);
    std::vector<CString> fingerprints;
    for (const StagedFile& file : manifest.files) {
        DWORD dwError = 0;
        if (!IsPlainItemPath(file.strPath) || StartsWithWorkFolder(file.strPath))
            return NeverInstallable(failure, file.strPath, L"IsPlainItemPath", ERROR_INVALID_NAME);
        // One path, one file: the system compares names without regard to case.
        CString strKey = file.strPath;
        if (!seen.insert(strKey.MakeUpper()).second)
            return NeverInstallable(failure, file.strPath, L"ReadStagedManifest", ERROR_FILE_EXISTS);
        if (!IsReachableWithoutLinks(folders.strStaging, file.strPath, realFolders))
            return NeverInstallable(failure, file.strPath, L"GetFileAttributesW", ERROR_CANT_ACCESS_FILE);
        if (!IsPlainStagedFile(folders.strStaging + file.strPath, dwError))
            return NeverInstallable(failure, file.strPath, L"GetFileAttributesW", dwError);
        files.push_back(file.strPath);
        fingerprints.push_back(file.strFingerprint);
    }
    // Every byte is read again, whatever the file's size or time says: a
    // few threads share the work.
    // Wine shows its host's links to files as plain files: only where the
    // name leads tells. What such a one points to was never staged.
    return CheckAndFlushAll(folders.strStaging, files, fingerprints, failure, pPrechecked, &stagedLinks);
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
        if (strFolder.IsEmpty() && (strPath.CompareNoCase(kListName) == 0 || strPath.CompareNoCase(kListSignatureName) == 0 ||
                                    StartsWithWorkFolder(strPath)))
            continue;
        if (finder.IsDirectory()) CollectTree(strStaging, strPath, files);
        else files.push_back(strPath);
    }
    finder.Close();
}
}

void PrecheckStagedFiles(const InstallFolders& folders, const StagedManifest& manifest, PrecheckedFiles& checked)
{
    checked.clear();
    std::vector<const StagedFile*> candidates;
    std::set<CString> realFolders;
    for (const StagedFile& file : manifest.files) {
        // Only what the full check would take: a plain path, no link on the
        // way (the full check looks at both again).
        if (!file.strFingerprint.IsEmpty() && IsPlainItemPath(file.strPath) && !StartsWithWorkFolder(file.strPath) &&
            !HasLinkBelow(folders.strStaging, file.strPath, realFolders))
            candidates.push_back(&file);
    }
    std::vector<StagedFileStamp> stamps(candidates.size());
    std::vector<char> passed(candidates.size(), 0);
    ForEachIndexInParallel(
        candidates.size(),
        [&](size_t i) {
            const CString strPath = folders.strStaging + candidates[i]->strPath;
            StagedFileStamp before, after;
            if (!ReadStamp(strPath, before) || CheckAndFlush(strPath, candidates[i]->strFingerprint) != ERROR_SUCCESS ||
                !ReadStamp(strPath, after) || !SameStamp(before, after))
                return;
            stamps[i] = after;
            stamps[i].strFingerprint = candidates[i]->strFingerprint;
            passed[i] = 1;
        },
        [&](size_t) {});
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (passed[i]) checked[candidates[i]->strPath] = stamps[i];
    }
}

bool CollectStagedFiles(const InstallFolders& folders, const StagedManifest* pManifest, std::vector<CString>& files,
                        std::vector<char>& installed, InstallFailure& failure, const PrecheckedFiles* pPrechecked)
{
    files.clear();
    installed.clear();
    if (pManifest) {
        if (!CheckRecordedFiles(folders, *pManifest, files, failure, pPrechecked)) return false;
    } else {
        CollectTree(folders.strStaging, CString(), files);
        const CLinkCheck stagedLinks(folders.strStaging);
        for (const CString& strPath : files) {
            if (!stagedLinks.ReachesItself(strPath)) return StagedLinkFound(failure, strPath);
        }
        if (!CheckAndFlushAll(folders.strStaging, files, std::vector<CString>(), failure)) return false;
    }
    std::map<CString, DWORD> installedFolders;
    for (const CString& strPath : files) {
        DWORD dwTarget = INVALID_FILE_ATTRIBUTES;
        const bool bClashes = FileTargetClashes(folders.strInstall, strPath, &installedFolders, &dwTarget);
        // A link in the file's place is kept and waits for its owner, be
        // it to a file or a folder.
        if (dwTarget != INVALID_FILE_ATTRIBUTES && (dwTarget & FILE_ATTRIBUTE_REPARSE_POINT)) {
            NeverInstallable(failure, strPath, L"GetFileAttributesW", kLinkFoundError);
            failure.bCanPass = true;
            return false;
        }
        if (bClashes) return NeverInstallable(failure, strPath, L"GetFileAttributesW", ERROR_DIRECTORY);
        installed.push_back(dwTarget != INVALID_FILE_ATTRIBUTES);
    }
    return true;
}
