// Lays out the folder that the base URL points at: every file of the release
// under its item path, then "listkeys.xml" when keyChain is not empty, then
// "updatelist.xml" and its signature (PublishedList.h), so that a server
// folder never names files it lacks.
#pragma once
#include "ReleaseTree.h"
#include "SigningKey.h"
#include <string>

// pSignature null: an unsigned list.
bool LayOutServerFolder(const CString& strRelease, const CString& strServer, const std::string& list,
                        const std::string* pSignature, const SigningKey& key, const ReleaseFolder& root,
                        CString& strProblem, const std::string& keyChain = std::string());
