// Reads a written list back with the updater's own loader and compares it
// with the release, so that no list goes out that the updater would read
// differently from the folder.
#pragma once
#include "UpdateListWriter.h"

enum ListCheckResult {
    ListReadsBack,            // the updater reads exactly what was meant
    ListTextDiffers,          // the version, the title or a feature line would read differently
    ListFileDiffers,          // a file or folder entry would read differently (named in strProblem)
};

ListCheckResult CheckListReadsBack(const std::string& list, const UpdateListContent& content, const ReleaseFolder& root,
                                   const CString& strRelease, CString& strProblem);
