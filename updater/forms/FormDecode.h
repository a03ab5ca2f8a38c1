// A fetched form decoded into the file it stands for, with the digests of
// the bytes written (the SHA-256 only with bSha256). Each decode gives
// exactly nDecodedSize bytes (the list's) or fails as soon as it would give
// more; it holds its memory from the run's budget (FormMemory.h), asks
// isStopped at least every mebibyte, and leaves no file at strTarget when
// it fails or is stopped.
#pragma once
#include "AfxString.h"
#include "ReceivedFile.h"
#include <functional>
#include <string>

// The compressed copy at strForm, decoded as a stream into strTarget.
bool DecodeCompressedCopy(const CString& strForm, const CString& strTarget, long long nDecodedSize, bool bSha256,
                          ReceivedDigests& digests, CString& strProblem, const std::function<bool()>& isStopped = {});

// The patch at strForm applied to the file strBase, into strTarget.
bool DecodePatch(const CString& strBase, const CString& strForm, const CString& strTarget, long long nDecodedSize,
                 bool bSha256, ReceivedDigests& digests, CString& strProblem,
                 const std::function<bool()>& isStopped = {});

// The whole file, when it holds at most nMaxBytes.
bool ReadWholeFile(const CString& strPath, long long nMaxBytes, std::string& bytes);
