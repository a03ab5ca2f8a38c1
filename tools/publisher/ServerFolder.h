// Lays out the folder that the base URL points at: every file of the release
// under its item path. The list goes in after them (PublishedList.h), so a
// server folder never names files it lacks.
#pragma once
#include "ReleaseTree.h"

bool CopyReleaseFiles(const CString& strRelease, const CString& strServer, const ReleaseFolder& root,
                      CString& strProblem);
