// The table that --verify prints: one row per file the base URL serves.
#pragma once
#include "AfxString.h"
#include <vector>

struct VerifyRow {
    CString strPath;       // as under the base URL
    CString strStatus;     // the HTTP status, "-" when no answer came
    CString strSize;       // bytes received ("512 of 1024" when short), "-" when none
    CString strDigests;    // "OK", "fault", or "-" when not checked
    CString strNote;       // what is wrong, or worth knowing
    bool bFault = false;
    bool bWarning = false;
};

class CVerifyTable {
public:
    VerifyRow& Add(const CString& strPath);
    // The rows under a heading, then the verdict; true when no row is a fault.
    bool Print() const;

private:
    std::vector<VerifyRow> m_rows;
};
