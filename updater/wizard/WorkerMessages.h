// Private window messages through which the page workers report failures to
// the wizard sheet. Always sent (not posted), both parameters 0.
#pragma once
#include <windows.h>

#define UM_CONNECT_FAILED (WM_USER + 10001)   // 0x2B11: the update server cannot be reached
#define UM_DOWNLOAD_FAILED (WM_USER + 10002)  // 0x2B12: the list or a file cannot be downloaded
#define UM_LIST_FAILED (WM_USER + 10003)      // 0x2B13: the downloaded list cannot be read
#define UM_LIST_UNTRUSTED (WM_USER + 10004)   // 0x2B14: the list's signature fails, or the list has expired
