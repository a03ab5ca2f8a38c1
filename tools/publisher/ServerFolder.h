// Lays out the folder that the base URL points at: every file of the release
// under its item path, then "listkeys.xml" when keyChain is not empty, then
// "updatelist.xml".
#pragma once
#include "ReleaseTree.h"
#include <string>

bool LayOutServerFolder(const CString& strRelease, const CString& strServer, const std::string& list,
                        const ReleaseFolder& root, CString& strProblem, const std::string& keyChain = std::string());
