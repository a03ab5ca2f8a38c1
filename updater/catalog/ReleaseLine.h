// Release lines: the versions that share their first two parts ("1.1" holds
// 1.1.0, 1.1.1, ...). Beside its current list a server keeps the list of each
// line's newest release, with that release's files and forms, in a folder of
// its own, so that an install held at a line by the machine's policy is still
// served once a newer line is out:
//   BASE/lines/1.1/updatelist.xml (and .sig), BASE/lines/1.1/<item paths>
#pragma once
#include "AfxString.h"

// The line of a version: its first two parts ("1.1" of "1.1.3"); empty when
// it has fewer or they are not digits.
CString ReleaseLineOfVersion(const CString& strVersion);

// The line a TargetVersionPrefix holds to: "1.1." and "1.1" hold to "1.1".
// Lines are kept per major.minor only, so a prefix of another shape (a major
// alone such as "1.", or three parts) holds to none: empty.
CString ReleaseLineOfPrefix(const CString& strPrefix);

// The line's folder relative to the base URL, "lines/1.1/".
CString ReleaseLineUrlPath(const CString& strLine);
