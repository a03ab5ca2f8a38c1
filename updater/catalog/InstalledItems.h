// Dropping what is already installed: the check removes every file item whose
// installed file has the listed contents, and every container left empty.
#pragma once
#include "AfxString.h"

class UpdateItem;

// Prunes the sub-items of item against the install folder of the running
// updater.
void PruneInstalledItems(UpdateItem& item);
// The same against a given install folder.
void PruneInstalledItemsIn(UpdateItem& item, const CString& strInstallFolder);
