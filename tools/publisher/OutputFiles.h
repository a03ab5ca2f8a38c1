// Writing the publisher's output files.
#pragma once
#include "AfxString.h"
#include <string>

// Writes the whole file, creating missing folders.
bool WriteWholeFile(const CString& strPath, const std::string& bytes);

// Writes beside the target first and then moves it into place, so that a
// reader (the updater fetching the list) never sees half a file.
bool ReplaceWholeFile(const CString& strPath, const std::string& bytes);
