// Dotted version numbers such as "1.0.0".
#pragma once
#include "AfxString.h"

// 1 when strFirst is the greater version, -1 when it is the smaller, 0 when
// their first three components are equal. A missing component counts as 0,
// so "2" equals "2.0.0" and the empty text equals "0.0.0".
int CompareVersions(CString strFirst, CString strSecond);
