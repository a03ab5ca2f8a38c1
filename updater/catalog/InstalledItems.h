// Dropping what is already installed: the check removes every file item whose
// installed file has the listed contents, and every container left empty.
#pragma once
#include "AfxString.h"

#include <vector>

class UpdateItem;
struct ListedRemoval;

// Prunes the sub-items of item against the install folder of the running
// updater.
void PruneInstalledItems(UpdateItem& item);
// The same against a given install folder.
void PruneInstalledItemsIn(UpdateItem& item, const CString& strInstallFolder);

// True when at least one file item below item is missing or differs from
// its installed file: the silent check's question. Hashing stops at the
// first such file.
bool HasItemToUpdate(const UpdateItem& item, const CString& strInstallFolder);

// Drops every top-level item of root that holds a file whose path the
// install folder (or its staging folder) cannot hold, or a path that an
// earlier item (or the item itself) holds already, in any letter case: such
// a file could never be stored as listed, so its item fails like any other
// bad item.
void DropUnstorableItems(UpdateItem& root, const CString& strInstallFolder);

// The removals of a list that concern this install: its file is there, and
// no file item of root (before any prune) names the same path in any letter
// case. Whether the file is still exactly the one listed is decided when it
// is removed. A removal whose path is, or lies behind, a link is dropped.
std::vector<ListedRemoval> InstalledRemovals(const std::vector<ListedRemoval>& removals, const UpdateItem& root,
                                             const CString& strInstallFolder);
