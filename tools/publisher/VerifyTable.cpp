#include "VerifyTable.h"
#include "ConsoleOutput.h"

namespace {
CString Padded(const CString& strText, int nWidth)
{
    CString str = strText;
    while (str.GetLength() < nWidth) str += L' ';
    return str;
}

int Widest(const std::vector<VerifyRow>& rows, CString VerifyRow::*pField, const wchar_t* pszHeading)
{
    int nWidth = static_cast<int>(wcslen(pszHeading));
    for (const VerifyRow& row : rows) nWidth = (row.*pField).GetLength() > nWidth ? (row.*pField).GetLength() : nWidth;
    return nWidth;
}
}

VerifyRow& CVerifyTable::Add(const CString& strPath)
{
    m_rows.emplace_back();
    m_rows.back().strPath = strPath;
    return m_rows.back();
}

bool CVerifyTable::Print() const
{
    const int nPath = Widest(m_rows, &VerifyRow::strPath, L"path");
    const int nStatus = Widest(m_rows, &VerifyRow::strStatus, L"status");
    const int nSize = Widest(m_rows, &VerifyRow::strSize, L"size");
    const int nDigests = Widest(m_rows, &VerifyRow::strDigests, L"digests");
    Say(L"  " + Padded(L"path", nPath) + L"  " + Padded(L"status", nStatus) + L"  " + Padded(L"size", nSize) + L"  " +
        Padded(L"digests", nDigests) + L"  result");
    int nFaults = 0, nWarnings = 0;
    for (const VerifyRow& row : m_rows) {
        const CString strResult = row.bFault ? L"FAULT" : row.bWarning ? L"warning" : L"ok";
        CString strLine = L"  " + Padded(row.strPath, nPath) + L"  " + Padded(row.strStatus, nStatus) + L"  " +
                          Padded(row.strSize, nSize) + L"  " + Padded(row.strDigests, nDigests) + L"  " + strResult;
        if (!row.strNote.IsEmpty()) strLine += L": " + row.strNote;
        Say(strLine);
        nFaults += row.bFault ? 1 : 0;
        nWarnings += row.bWarning ? 1 : 0;
    }
    CString strVerdict;
    if (nFaults == 0) {
        strVerdict.Format(L"publisher: all %d row(s) good%s", static_cast<int>(m_rows.size()),
                          nWarnings ? L", with the warning(s) above" : L"");
    } else {
        strVerdict.Format(L"publisher: %d fault(s) in %d row(s): installs would fail on this folder until it is "
                          L"uploaded whole (files and forms first, then updatelist.xml, then updatelist.xml.sig)",
                          nFaults, static_cast<int>(m_rows.size()));
    }
    Say(strVerdict);
    return nFaults == 0;
}
