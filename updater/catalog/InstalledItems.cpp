#include "InstalledItems.h"
#include "Fingerprint.h"
#include "FolderTree.h"
#include "Settings.h"
#include "UpdateItem.h"
#include <vector>

namespace {
bool IsContainer(const UpdateItem& item)
{
    return item.m_nType == ItemTypeFolder || item.m_nType == ItemTypeUpdate;
}

// A file item is installed when its file exists with the listed fingerprint,
// compared exactly, with case.
bool IsInstalled(const UpdateItem& item, const CString& strInstallFolder)
{
    // Without a listed fingerprint nothing can prove the file current.
    if (item.m_strFingerprint.IsEmpty()) return false;
    CString strInstalled = strInstallFolder + item.m_strPath;
    if (!FileExists(strInstalled)) return false;
    return GetFileFingerprint(strInstalled) == item.m_strFingerprint;
}
}

void PruneInstalledItems(UpdateItem& item)
{
    PruneInstalledItemsIn(item, GetModuleFolder());
}

void PruneInstalledItemsIn(UpdateItem& item, const CString& strInstallFolder)
{
    std::vector<UpdateItem*> removals;
    for (int i = 0; i < item.GetSubItemCount(); ++i) {
        UpdateItem* pSub = item.GetSubItem(i);
        if (!pSub) continue;
        if (IsContainer(*pSub)) {
            PruneInstalledItemsIn(*pSub, strInstallFolder);
            if (pSub->GetSubItemCount() == 0) removals.push_back(pSub);
        } else if (IsInstalled(*pSub, strInstallFolder)) {
            removals.push_back(pSub);
        }
    }
    for (UpdateItem* pRemove : removals) {
        delete item.RemoveSubItemAt(item.IndexOfSubItem(pRemove));
    }
}
