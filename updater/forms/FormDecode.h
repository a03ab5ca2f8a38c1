// A fetched form decoded into the file it stands for, with the digests of
// the bytes written (the SHA-256 only with bSha256).
#pragma once
#include "AfxString.h"
#include "ReceivedFile.h"
#include <string>

// The compressed copy at strForm, decoded as a stream into strTarget.
bool DecodeCompressedCopy(const CString& strForm, const CString& strTarget, bool bSha256, ReceivedDigests& digests,
                          CString& strProblem);

// The patch at strForm applied to the file strBase, into strTarget.
bool DecodePatch(const CString& strBase, const CString& strForm, const CString& strTarget, bool bSha256,
                 ReceivedDigests& digests, CString& strProblem);

// The whole file, when it holds at most nMaxBytes.
bool ReadWholeFile(const CString& strPath, long long nMaxBytes, std::string& bytes);
