// Lays out the folder that the base URL points at: every file of the release
// under its item path, then "updatelist.xml".
#pragma once
#include "ReleaseTree.h"
#include <string>

bool LayOutServerFolder(const CString& strRelease, const CString& strServer, const std::string& list,
                        const ReleaseFolder& root, CString& strProblem);
