// The record of a pending update: what the finish page writes once a
// download is complete, and the background download writes in its place.
#pragma once
#include "AfxString.h"
#include "UpdateList.h"
#include <vector>

class UpdateItem;

// Writes the manifest of the staged files of the tree, then
// "version-before-update", "update-cache" and "version". Each step only after the
// one before it worked, so a failure or a kill at any moment leaves either
// nothing pending or an update whose every file is recorded, and "version"
// never names a version whose files are not waiting. The removals (files
// that left the release and are installed) go into the manifest beside the
// files. False when the update could not be recorded as pending (the log
// says why).
bool RecordPendingUpdate(const UpdateItem& root, const CString& strNewVersion, const std::vector<ListedRemoval>& removals);
