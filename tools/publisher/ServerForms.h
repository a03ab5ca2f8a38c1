// The smaller forms of a release's files in the server folder, below
// "update-forms": a compressed copy of every file, and a patch to each
// changed file from its content in every earlier release. Named by the
// fingerprints, so the forms of several releases lie side by side. A form
// is kept only when it is smaller than what it would replace.
#pragma once
#include "EarlierReleases.h"
#include "FileForm.h"
#include <vector>

struct FormTotals {
    int m_nCopies = 0;
    int m_nPatches = 0;
    ULONGLONG m_nCopyBytes = 0;
    ULONGLONG m_nPatchBytes = 0;
};

// Writes the forms and appends their list entries to forms, in a fixed
// order (the release's files in list order; per file the compressed copy,
// then the patches in the order of the earlier releases).
bool WriteServerForms(const CString& strRelease, const CString& strServer, const std::vector<const ReleaseFile*>& files,
                      const std::vector<EarlierRelease>& earlier, std::vector<FileForm>& forms, FormTotals& totals,
                      CString& strProblem);
