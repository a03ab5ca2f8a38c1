#include "InstalledItems.h"
#include "ParallelWork.h"
#include "Fingerprint.h"
#include "FolderTree.h"
#include "ItemPath.h"
#include "DiagnosticLog.h"
#include "LinkCheck.h"
#include "Settings.h"
#include "UpdateItem.h"
#include "UpdateList.h"
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {
// A file item is installed when its file exists with the listed fingerprint,
// its hexadecimal digits in either case (as the download checks it). The
// fingerprint found is kept in strFound: a patch from the installed content
// is chosen by it.
bool IsInstalled(const UpdateItem& item, const CString& strInstallFolder, const std::atomic<bool>* pStop,
                 CString& strFound)
{
    // Without a listed fingerprint nothing can prove the file current.
    if (item.m_strFingerprint.IsEmpty()) return false;
    // A missing or unreadable file gives the empty fingerprint, which never
    // equals a listed one; looking for the file first would cost a directory
    // search per item.
    strFound = GetFileFingerprint(strInstallFolder + item.m_strPath, pStop);
    return strFound.CompareNoCase(item.m_strFingerprint) == 0;
}

// The file items of a tree in the order the prune visits them.
void CollectFileItems(const UpdateItem& item, std::vector<const UpdateItem*>& files)
{
    for (int i = 0; i < item.GetSubItemCount(); ++i) {
        const UpdateItem* pSub = item.GetSubItem(i);
        if (!pSub) continue;
        if (pSub->IsContainer()) CollectFileItems(*pSub, files);
        else files.push_back(pSub);
    }
}

// Whether each file is installed. Reading and hashing thousands of files is
// what the check costs, so a few threads share the files; every answer is the
// same as from one thread. With bUntilFirstChange the threads stop at the
// first file that is not installed, leaving the later flags unset.
std::vector<char> InstalledFlags(const std::vector<const UpdateItem*>& files, const CString& strInstallFolder,
                                 bool bUntilFirstChange = false, std::vector<CString>* pFound = nullptr)
{
    std::vector<char> installed(files.size(), 0);
    std::vector<CString> found(files.size());
    std::atomic<bool> bChangeFound{ false };
    ForEachIndexInParallel(
        files.size(),
        [&](size_t i) {
            if (bUntilFirstChange && bChangeFound) return;
            installed[i] = IsInstalled(*files[i], strInstallFolder, bUntilFirstChange ? &bChangeFound : nullptr, found[i]);
            if (!installed[i]) bChangeFound = true;
        },
        [&](size_t i) {
            installed[i] = 0;   // unproven: offered again
            bChangeFound = true;
        });
    if (pFound) pFound->swap(found);
    return installed;
}

bool HasUnstorableFile(const UpdateItem& item, const CString& strInstallFolder)
{
    if (!item.IsContainer()) return !FitsInstallFolder(strInstallFolder, item.m_strPath);
    for (const UpdateItem* pSub : item.m_subItems) {
        if (pSub && HasUnstorableFile(*pSub, strInstallFolder)) return true;
    }
    return false;
}

// Adds the item's file paths to the taken ones; false, with nothing added,
// when one of them is taken already (or twice in the item): one path holds
// one file, and the system compares names without regard to case.
bool TakePaths(const UpdateItem& item, std::set<CString>& taken)
{
    std::vector<const UpdateItem*> files;
    if (item.IsContainer()) CollectFileItems(item, files);
    else files.push_back(&item);
    std::set<CString> mine;
    for (const UpdateItem* pFile : files) {
        CString strKey = pFile->m_strPath;
        strKey.MakeUpper();
        if (strKey.IsEmpty()) continue;
        if (taken.count(strKey) || !mine.insert(strKey).second) return false;
    }
    taken.insert(mine.begin(), mine.end());
    return true;
}

// Removes the installed files (the flags, in visiting order from nNext) and
// the containers left empty; a file kept learns its installed fingerprint.
void PruneWith(UpdateItem& item, const std::vector<char>& installed, const std::vector<CString>& found, size_t& nNext)
{
    std::vector<bool> removals(item.m_subItems.size(), false);
    for (int i = 0; i < item.GetSubItemCount(); ++i) {
        UpdateItem* pSub = item.GetSubItem(i);
        if (!pSub) continue;
        if (pSub->IsContainer()) {
            PruneWith(*pSub, installed, found, nNext);
            removals[static_cast<size_t>(i)] = pSub->GetSubItemCount() == 0;
        } else {
            pSub->m_strInstalledFingerprint = found[nNext];
            removals[static_cast<size_t>(i)] = installed[nNext++] != 0;
        }
    }
    // One pass keeps the rest in order: removing items one at a time would
    // cost the square of the item count in a list of thousands of files.
    size_t nKept = 0;
    for (size_t i = 0; i < item.m_subItems.size(); ++i) {
        UpdateItem* pSub = item.m_subItems[i];
        if (!removals[i]) {
            item.m_subItems[nKept++] = pSub;
            continue;
        }
        pSub->m_pParent = nullptr;
        delete pSub;
    }
    item.m_subItems.resize(nKept);
}
}

void PruneInstalledItems(UpdateItem& item)
{
    PruneInstalledItemsIn(item, GetModuleFolder());
}

void PruneInstalledItemsIn(UpdateItem& item, const CString& strInstallFolder)
{
    std::vector<const UpdateItem*> files;
    CollectFileItems(item, files);
    std::vector<CString> found;
    std::vector<char> installed = InstalledFlags(files, strInstallFolder, false, &found);
    size_t nNext = 0;
    PruneWith(item, installed, found, nNext);
}

bool HasItemToUpdate(const UpdateItem& item, const CString& strInstallFolder)
{
    std::vector<const UpdateItem*> files;
    CollectFileItems(item, files);
    std::vector<char> installed = InstalledFlags(files, strInstallFolder, true);
    for (char bInstalled : installed) {
        if (!bInstalled) return true;
    }
    return false;
}

void DropUnstorableItems(UpdateItem& root, const CString& strInstallFolder)
{
    std::set<CString> taken;
    size_t nKept = 0;
    CString strFirstDropped;
    for (UpdateItem* pSub : root.m_subItems) {
        if (pSub && !HasUnstorableFile(*pSub, strInstallFolder) && TakePaths(*pSub, taken)) {
            root.m_subItems[nKept++] = pSub;
            continue;
        }
        if (pSub && strFirstDropped.IsEmpty()) strFirstDropped = pSub->m_strPath.IsEmpty() ? CString(L"(a folder)") : pSub->m_strPath;
        delete pSub;
    }
    // Said once, so that "no update" after it is not taken for "all installed".
    const size_t nDropped = root.m_subItems.size() - nKept;
    root.m_subItems.resize(nKept);
    if (nDropped == 0) return;
    CString strLine;
    strLine.Format(L"check: %u item(s) of the list passed over: a path this install cannot store, or one named twice "
                   L"(the first: %s)", static_cast<unsigned>(nDropped), strFirstDropped.Left(300).GetString());
    LogLine(strLine);
}

namespace {
void CollectFilePaths(const UpdateItem& item, std::set<CString>& paths)
{
    for (const UpdateItem* pSub : item.m_subItems) {
        if (pSub->IsContainer()) {
            CollectFilePaths(*pSub, paths);
            continue;
        }
        CString strPath = pSub->m_strPath;
        strPath.MakeLower();
        paths.insert(strPath);
    }
}
}

std::vector<ListedRemoval> InstalledRemovals(const std::vector<ListedRemoval>& removals, const UpdateItem& root,
                                             const CString& strInstallFolder)
{
    std::vector<ListedRemoval> installed;
    if (removals.empty()) return installed;
    std::set<CString> listed;
    CollectFilePaths(root, listed);
    const CLinkCheck links(strInstallFolder);
    for (const ListedRemoval& removal : removals) {
        CString strPath = removal.strPath;
        strPath.MakeLower();
        if (listed.count(strPath) || !FileExists(strInstallFolder + removal.strPath)) continue;
        // What a link there points to is not the install's to remove.
        CString strLink, strCall;
        if (links.FindLink(removal.strPath, strLink, strCall)) {
            LogLine(L"check: kept " + removal.strPath + L", which lies at or behind the link " + strLink);
            continue;
        }
        installed.push_back(removal);
    }
    return installed;
}
