// The highest release a pull-back returns installs from: the highest version
// among the lists it replaces (the server folder's, its line's, --list's and
// the live one) that verify with the key signing the pull-back. A list
// nobody signed with that key names nothing here, so whoever can put a list
// in the folder or answer the live URL cannot widen the pull-back to
// releases published after it.
#pragma once
#include "PublisherOptions.h"
#include "SigningKey.h"

// False, with strProblem naming the fix, when no such list offers a version.
bool FindPulledBackReleases(const PublisherOptions& options, const SigningKey& key, CString& strHighest,
                            CString& strProblem);
