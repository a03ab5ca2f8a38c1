// Small UTF-8 record files of the installation (the staged-update record and
// the journal): lines of tab-separated fields, written so that a run killed
// at any moment leaves either the old or the new content.
#pragma once
#include "AfxString.h"
#include <string>
#include <vector>

// Writes the text under "<path>.new", flushes it to the disk, then renames
// it over the path.
bool WriteTextFileWhole(const CString& strPath, const std::string& strText);
// Appends one line and flushes it to the disk.
bool AppendTextLine(const CString& strPath, const std::string& strLine);
// The lines of the file (without their line ends); false when it cannot be
// read, with the system's error where pdwError is given.
bool ReadTextFileLines(const CString& strPath, std::vector<std::string>& lines, DWORD* pdwError = nullptr);
std::vector<std::string> SplitFields(const std::string& strLine);
