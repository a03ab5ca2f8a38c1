// CRunFile: a file of this run's own in the staging folder's work folder,
// which no staged file and no other run's file can be: runs of the updater
// in one install folder may check at the same time. Removed when the object
// goes, whatever happened.
#pragma once
#include "AfxString.h"
#include <string>

class CRunFile {
public:
    // strStagingFolder + "\update\updatelist-<process>-<n>" + pszSuffix; a
    // link in the place of either folder is removed, never written through.
    CRunFile(const CString& strStagingFolder, const wchar_t* pszSuffix);
    ~CRunFile();
    CRunFile(const CRunFile&) = delete;
    CRunFile& operator=(const CRunFile&) = delete;

    const CString& GetPath() const { return m_strPath; }
    // The whole file into bytes; false when it cannot be read or holds more
    // than nMaxBytes.
    bool Read(unsigned long long nMaxBytes, std::string& bytes) const;

private:
    CString m_strPath;
};
