// What a server folder serves, fetched with the updater's own HTTP client
// (its redirects, certificate checks and time-out), as an install fetches
// it. Every body is bounded before it is received, and every request in
// time: it has FetchBudgetMilliseconds of its bound from its start to its
// last byte, after which it counts as not received.
#pragma once
#include "AfxString.h"
#include <string>

struct FetchAnswer {
    DWORD dwStatus = 0;        // the final answer's status; 0 when none came
    bool bReceived = false;    // a 2xx whose whole declared body arrived within the bound
    bool bTooLong = false;     // declared or sent more than the bound
    ULONGLONG nBytes = 0;      // bytes received
    CString strProblem;        // why it was not received, for a message
};

// 60 s, and 1 s more for each MiB (begun) of the most the request may
// bring: a list's bound, or a file's listed size.
const DWORD kFetchFloorMilliseconds = 60000;
DWORD FetchBudgetMilliseconds(ULONGLONG nMaxBytes);

// The body into bytes, when it holds at most nMaxBytes.
FetchAnswer FetchWhole(const CString& strURL, ULONGLONG nMaxBytes, std::string& bytes);

// The body through the digests (SHA-1 and SHA-256 as the list writes them),
// at most nMaxBytes of it; it passes through a temporary file, removed after.
FetchAnswer FetchDigests(const CString& strURL, ULONGLONG nMaxBytes, CString& strSha1, CString& strSha256);
