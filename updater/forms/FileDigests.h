// The digests of a file's bytes, taken as the bytes were written (received
// or decoded), so that the file is never read back to be checked. A further
// hash of the list joins here and in HasListedContents.
#pragma once
#include "AfxString.h"

struct FileDigests {
    CString strSha1;   // the fingerprint: 40 lowercase hexadecimal digits
};
