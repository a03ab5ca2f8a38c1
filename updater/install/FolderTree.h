// Helpers for whole folder trees. None of them reports to the user; single
// failed file operations are skipped. Reparse points (junctions, symbolic
// links) found inside a tree are never entered: deleting removes the link
// itself, copying skips it.
#pragma once
#include "AfxString.h"

// Deletes the folder and everything in it, as far as it can.
void DeleteFolderTree(CString strFolder);
// Creates every missing folder of the directory part of a file path.
void CreateFolderForFile(CString strPath);
// True when at least one entry matches the path (a folder counts, and a
// wildcard pattern is matched as such).
bool FileExists(CString strPath);
// Copies the source tree over the destination, overwriting files of the same
// relative path; each file takes its target's place whole, in one step.
// Returns true when every file and folder was copied.
bool CopyFolderTree(CString strSource, CString strDest);
