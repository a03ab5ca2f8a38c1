// Which programs hold a file open, as far as the system can tell.
#pragma once
#include "AfxString.h"

// The names of the programs (with their process ids) that keep the file in
// use, separated by commas; empty when the system cannot tell.
CString DescribeFileHolders(const CString& strPath);
