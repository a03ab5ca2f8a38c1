// The folder of a release's line inside the server folder, "lines\1.1": a
// server folder of its own for the installs that the machine's policy holds
// to that line (ReleaseLine.h). Each release writes its own line's folder
// (its files, its forms, the same list and signature as the top) and leaves
// every other line's folder as it is, so the newest release of an older
// line stays served once a newer line is out.
#pragma once
#include "FileForm.h"
#include <vector>

// strServer\lines\<line of strVersion>; empty for a version without a line
// of two parts of sane length (then no line folder is written).
CString LineFolderOf(const CString& strServer, const CString& strVersion);

// Copies the forms the list names from the server folder, where they were
// just written, into the line's folder, each checked against its listed
// fingerprint.
bool CopyFormsToLine(const CString& strServer, const CString& strLineFolder, const std::vector<FileForm>& forms,
                     CString& strProblem);
