// One file's bytes and attributes, asked of the system directly. Nothing
// here logs: the diagnostic log itself is written with them.
#pragma once
#include "AfxString.h"
#include <string>

// A copy is written under this suffix beside its target and takes the
// target's name in one step once complete, so that a run that dies half-way
// never leaves a half-written file under the target's name.
extern const wchar_t kPartialFileSuffix[];

// The file's size in bytes; -1 when the system cannot tell.
long long GetFileBytes(const CString& strPath);

// Clears the read-only attribute where it is set.
void MakeWritable(const CString& strPath);

// Why a whole-file read failed: the call and its error code
// (ERROR_FILE_TOO_LARGE past the bound, ERROR_NOT_ENOUGH_MEMORY).
struct FileReadFailure {
    const wchar_t* pszCall = L"";
    DWORD dwError = ERROR_SUCCESS;
};

// The whole file, when it holds at most nMaxBytes. Others may read it
// meanwhile; with bOthersWrite they may also write (the log, which every run
// appends to).
bool ReadWholeFile(const CString& strPath, unsigned long long nMaxBytes, std::string& bytes,
                   FileReadFailure* pFailure = nullptr, bool bOthersWrite = false);
