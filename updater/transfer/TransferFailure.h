// What a failed request means, in words for the diagnostic log: the status
// of the server's answer, or WinINet's error for a request that got none.
// Each says what went wrong where, so that a 404, a refused connection and
// a refused certificate never read alike.
#pragma once
#include "AfxString.h"

// "the server answered 404: it has no file at that URL"
CString DescribeStatus(DWORD dwStatus);
// What WinINet's error means: "the server cannot be reached: the connection
// was refused"; an error without a meaning of its own is "the server cannot
// be reached".
CString InternetErrorMeaning(DWORD dwError);
// The same with the error: "... the connection was refused (error 12029)",
// "the server's certificate is issued for another host name (error 12038)"
CString DescribeInternetError(DWORD dwError);
