// Dotted version numbers such as "1.0.0".
#pragma once
#include "AfxString.h"

// 1 when strFirst is the greater version, -1 when it is the smaller, 0 when
// their first three components are equal. A missing component counts as 0,
// so "2" equals "2.0.0" and the empty text equals "0.0.0".
int CompareVersions(CString strFirst, CString strSecond);

// Whether strVersion begins with strPrefix at a component boundary: the
// prefix "1.1" matches "1.1" and "1.1.5", never "1.10.0"; a prefix that
// ends with a dot ("1.1.") matches what begins with it.
bool MatchesVersionPrefix(const CString& strVersion, const CString& strPrefix);

// A version as the list and the settings carry one: digits and dots, at most
// 32 characters, beginning with a digit.
bool IsVersionNumberText(const CString& strVersion);
