// Helpers for whole folder trees. None of them reports to the user; single
// failed file operations are skipped. Reparse points (junctions, symbolic
// links) found inside a tree are never entered: deleting removes the link
// itself, copying skips it.
#pragma once
#include "AfxString.h"
#include <map>

// Deletes the folder and everything in it, as far as it can.
void DeleteFolderTree(CString strFolder);
// The same, but the folder strKept (below strFolder) stays whole, and so do
// the folders on its way; a link in its place goes as any link does.
void DeleteFolderTreeExcept(const CString& strFolder, const CString& strKept);
// Creates every missing folder of the directory part of a file path.
void CreateFolderForFile(CString strPath);
// True when at least one entry matches the path (a folder counts, and a
// wildcard pattern is matched as such).
bool FileExists(CString strPath);
// Copies the source tree over the destination, overwriting files of the same
// relative path; each file takes its target's place whole, in one step.
// Returns true when every file and folder was copied.
bool CopyFolderTree(CString strSource, CString strDest);

// True when the path names a link (a reparse point: junction, symbolic
// link, mount point).
bool IsLinkPath(const CString& strPath);
// Removes the link itself, never what it points to; where the system can
// reach only its target, the link stays (logged) and the result is false.
bool RemoveLinkAt(const CString& strPath);
// Deletes a file unless the name is a link or leads elsewhere (LinkCheck.h):
// such a one stays, logged.
bool DeleteFileUnlessLink(const CString& strPath);
// The same, read-only files too.
bool RemoveFileUnlessLink(const CString& strPath);
// As DeleteFileUnlessLink for a file that a folder walk found (not a reparse point) in the
// folder whose final path is given (FinalPathOf; empty: not known).
bool DeleteFileInWalk(const CString& strFinalFolder, const CString& strPath);
// Makes the path a real folder: a link there is removed (its target is never
// entered), as is a file; then the folder is created where missing. False
// when the path is not a real folder afterwards.
bool MakeRealFolder(const CString& strFolder);
// True when a file can never take the place of the item path below the root
// folder: the target is a folder, or a folder on its way is a file.
// Folders already looked at may be given: many files share them; and where
// to keep the target's own attributes (INVALID_FILE_ATTRIBUTES: none there).
bool FileTargetClashes(const CString& strRoot, const CString& strItemPath,
                       std::map<CString, DWORD>* pKnownFolders = nullptr, DWORD* pdwTarget = nullptr);
// The path in the form that the file functions take whole beyond MAX_PATH
// ("\\?\" before an absolute drive or network path); other paths unchanged.
CString ExtendedLengthPath(const CString& strPath);
