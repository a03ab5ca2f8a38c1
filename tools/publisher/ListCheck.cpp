/*
 * Proves that a freshly written list means the same to the updater as to the publisher, by loading
 * it with the updater's own LoadUpdateList and comparing the result with what went in.
 * CheckListReadsBack compares the terms and feature lines first, then the single update item, and
 * last the folder tree through SameContents. The first difference ends the check and is described
 * in strProblem. The result separates a differing text (ListTextDiffers) from a differing release
 * entry or a list refused as a whole (ListFileDiffers).
 */
#include "ListCheck.h"
#include "OutputFiles.h"
#include "UpdateItem.h"
#include "UpdateList.h"

namespace {
struct LoadedList {
    CString m_strVersion;
    ListTerms m_terms;
    std::vector<CString> m_features;
    UpdateItem m_root;
};

bool LoadThroughUpdater(const std::string& list, LoadedList& loaded)
{
    wchar_t szFolder[MAX_PATH] = {}, szFile[MAX_PATH] = {};
    // The loader takes a path, so the list goes through a temporary file. With 0 as its number
    // GetTempFileNameW creates that file at once, so it has to be deleted whether or not writing
    // and loading succeed.
    if (!GetTempPathW(MAX_PATH, szFolder) || !GetTempFileNameW(szFolder, L"pub", 0, szFile)) return false;
    loaded.m_root.m_nType = ItemTypeUpdate;
    const bool bLoaded = WriteWholeFile(szFile, list) &&
                         LoadUpdateList(szFile, loaded.m_strVersion, loaded.m_features, loaded.m_root, &loaded.m_terms);
    DeleteFileW(szFile);
    return bLoaded;
}

// Always returns false, so that a caller can set the message and fail in one statement.
bool Differs(const CString& strDiskPath, CString& strProblem)
{
    strProblem = strDiskPath + L": the updater would read this name differently from the folder";
    return false;
}

bool SameContents(const ReleaseFolder& folder, const UpdateItem& item, const CString& strRelease, CString& strProblem)
{
    // One index runs over the subfolders and then the files, so the list must hold a folder's
    // entries in that order. With two subfolders and three files, items 0 and 1 are compared as
    // folders, 2 to 4 as files, and the index ends at 5.
    int nIndex = 0;
    for (const ReleaseFolder& sub : folder.m_folders) {
        const UpdateItem* pItem = item.GetSubItem(nIndex++);
        if (!pItem || pItem->m_nType != ItemTypeFolder || pItem->m_strName != sub.m_strName || pItem->m_strPath != sub.m_strPath)
            return Differs(strRelease + sub.m_strPath, strProblem);
        if (!SameContents(sub, *pItem, strRelease, strProblem)) return false;
    }
    for (const ReleaseFile& file : folder.m_files) {
        const UpdateItem* pItem = item.GetSubItem(nIndex++);
        if (!pItem || pItem->m_nType != ItemTypeFile || pItem->m_strName != file.m_strName || pItem->m_strPath != file.m_strPath ||
            static_cast<ULONGLONG>(pItem->m_nSize) != file.m_nSize || pItem->m_strFingerprint != file.m_strFingerprint ||
            pItem->m_strSha256 != file.m_strSha256)
            return Differs(strRelease + file.m_strPath, strProblem);
    }
    // Missing entries were caught above as null items, so a different count here means surplus
    // ones.
    if (nIndex != item.GetSubItemCount()) {
        strProblem = strRelease + folder.m_strPath + L": the updater would read more entries in this folder than it holds";
        return false;
    }
    return true;
}

// The loader drops the whole update item when one entry fails; find that
// entry by reading each file's entry alone.
CString FindFailingFile(const UpdateListContent& content, const ReleaseFolder& root, const CString& strRelease)
{
    std::vector<const ReleaseFile*> files;
    CollectReleaseFiles(root, files);
    for (const ReleaseFile* pFile : files) {
        // The trial release holds this one file directly under its root, with the path it has in
        // the real tree, and the same content otherwise. A failure therefore points to the file's
        // own entry.
        ReleaseFolder single;
        single.m_files.push_back(*pFile);
        LoadedList loaded;
        const UpdateItem* pUpdate = LoadThroughUpdater(WriteUpdateList(content, single), loaded) ? loaded.m_root.GetSubItem(0) : nullptr;
        if (!pUpdate || pUpdate->GetSubItemCount() != 1) return strRelease + pFile->m_strPath;
    }
    // Empty means that each file loads alone, so the caller blames the update as a whole.
    return CString();
}
}

ListCheckResult CheckListReadsBack(const std::string& list, const UpdateListContent& content, const ReleaseFolder& root,
                                   const CString& strRelease, CString& strProblem)
{
    LoadedList loaded;
    if (!LoadThroughUpdater(list, loaded)) {
        strProblem = strRelease + L": the updater would refuse the list as a whole (nested too deeply or too many entries)";
        return ListFileDiffers;
    }
    if (loaded.m_strVersion != content.m_strVersion) {
        strProblem = L"the version \"" + content.m_strVersion + L"\" would read as \"" + loaded.m_strVersion + L"\"";
        return ListTextDiffers;
    }
    if (loaded.m_terms.strExpires != content.m_strExpires) {
        strProblem = L"the expiry \"" + content.m_strExpires + L"\" would read as \"" + loaded.m_terms.strExpires + L"\"";
        return ListTextDiffers;
    }
    const ListTerms& terms = loaded.m_terms;
    // A rollout of 0 days or less is expected to read back as no rollout at all: both the days and
    // the publishing date must then be empty, even if content holds a date. A rollout of 7 days
    // must read back as the text 7 with its date.
    const CString strRolloutDays = content.m_nRolloutDays > 0 ? CString(std::to_wstring(content.m_nRolloutDays)) : CString();
    const CString strPublished = content.m_nRolloutDays > 0 ? content.m_strPublished : CString();
    if (terms.strPublished != strPublished || terms.strRolloutDays != strRolloutDays ||
        terms.strMinWindows != content.m_strMinWindows) {
        strProblem = L"the rollout or the minimum Windows version would read differently";
        return ListTextDiffers;
    }
    // Flags read back as words, and an unset flag as empty text. The limit of a downgrade is
    // expected only when downgrades are allowed.
    if (terms.strImportant != (content.m_bImportant ? L"yes" : L"") || terms.strRequiredBelow != content.m_strRequiredBelow ||
        terms.strDowngrade != (content.m_bDowngradeAllowed ? L"allowed" : L"") ||
        terms.strDowngradeUpTo != (content.m_bDowngradeAllowed ? content.m_strDowngradeUpTo : CString())) {
        strProblem = L"the importance or the pull-back would read differently";
        return ListTextDiffers;
    }
    for (size_t i = 0; i < content.m_removals.size(); ++i) {
        const ListedRemoval& removal = content.m_removals[i];
        if (i >= terms.removals.size() || terms.removals[i].strPath != removal.strPath ||
            terms.removals[i].strFingerprint != removal.strFingerprint) {
            strProblem = removal.strPath + L": the updater would read this removal differently";
            return ListFileDiffers;
        }
    }
    for (size_t i = 0; i < content.m_features.size(); ++i) {
        if (i >= loaded.m_features.size() || loaded.m_features[i] != content.m_features[i]) {
            strProblem = L"the feature line \"" + content.m_features[i] + L"\" would read differently";
            return ListTextDiffers;
        }
    }
    // The loop above has already caught missing and changed lines, so only surplus ones are left
    // to find.
    if (loaded.m_features.size() != content.m_features.size()) {
        strProblem = L"the updater would read more feature lines than were given";
        return ListTextDiffers;
    }
    // A refused entry costs the whole update item, so its absence is the sign to test the files
    // one by one for the culprit.
    const UpdateItem* pUpdate = loaded.m_root.GetSubItem(0);
    if (!pUpdate || loaded.m_root.GetSubItemCount() != 1) {
        const CString strFile = FindFailingFile(content, root, strRelease);
        if (strFile.IsEmpty()) {
            strProblem = strRelease + L": the updater would drop the update as a whole";
            return ListFileDiffers;
        }
        strProblem = strFile + L": the updater would refuse this entry";
        return ListFileDiffers;
    }
    if (pUpdate->m_nType != ItemTypeUpdate || pUpdate->m_strName != content.m_strTitle) {
        strProblem = L"the title \"" + content.m_strTitle + L"\" would read as \"" + pUpdate->m_strName + L"\"";
        return ListTextDiffers;
    }
    // The update item stands for the release's root folder, so the comparison starts with its
    // direct children.
    return SameContents(root, *pUpdate, strRelease, strProblem) ? ListReadsBack : ListFileDiffers;
}
