// Versions only go up: a list replaced by a lower (or the same) version would
// leave every install that took the newer one without updates, silently.
#pragma once
#include "PublisherOptions.h"

// Checks the version to publish against every list it is to replace (the
// server folder's and the --list file) and against the list users see now
// (--live-url). False, with strProblem naming both
// versions, when one of them offers a version as high or higher and
// --replace-newer was not given. strNote tells of a list replaced anyway.
bool CheckVersionGoesUp(const PublisherOptions& options, CString& strProblem, CString& strNote);
