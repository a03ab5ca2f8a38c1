/*
 * Reads and writes small record files so that an unfinished write can be told from a finished one.
 * A whole text goes to a side file, is flushed and then renamed over the old one; a single line is
 * appended and flushed, and its line end marks it as complete. The reader drops a last line
 * without that mark.
 */
#include "TextFile.h"
#include "AfxHandle.h"
#include "FileBytes.h"

namespace {
// Larger record files are not ours: a journal of 100,000 files is a few MiB.
const DWORD kMaxRecordBytes = 64u << 20;

bool WriteAllAndFlush(HANDLE hFile, const std::string& strText)
{
    DWORD dwWritten = 0;
    if (!strText.empty() &&
        (!WriteFile(hFile, strText.data(), static_cast<DWORD>(strText.size()), &dwWritten, nullptr) ||
         dwWritten != strText.size()))
        return false;
    return FlushFileBuffers(hFile) != FALSE;
}
}

bool WriteTextFileWhole(const CString& strPath, const std::string& strText)
{
    const CString strNew = strPath + L".new";
    {
        CHandle hFile(CreateFileW(strNew, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!hFile || !WriteAllAndFlush(hFile, strText)) {
            // The file is open without sharing, so DeleteFileW would fail while this handle is
            // held.
            hFile.Close();
            DeleteFileW(strNew);
            return false;
        }
    }
    // The block above has closed the handle by now; the rename would fail on a file still open
    // without sharing.
    if (MoveFileExW(strNew, strPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DeleteFileW(strNew);
    return false;
}

bool AppendTextLine(const CString& strPath, const std::string& strLine)
{
    // OPEN_EXISTING makes this fail when the file is missing, so it must have been created before
    // the first append.
    CHandle hFile(CreateFileW(strPath, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return hFile && WriteAllAndFlush(hFile, strLine + "\n");
}

bool ReadTextFileLines(const CString& strPath, std::vector<std::string>& lines, DWORD* pdwError)
{
    DWORD dwIgnored = 0;
    DWORD& dwError = pdwError ? *pdwError : dwIgnored;
    std::string text;
    FileReadFailure failure;
    if (!ReadWholeFile(strPath, kMaxRecordBytes, text, &failure)) {
        // Past its bound a record is no record of ours.
        dwError = failure.dwError == ERROR_FILE_TOO_LARGE ? ERROR_FILE_INVALID : failure.dwError;
        return false;
    }
    dwError = ERROR_SUCCESS;
    lines.clear();
    size_t nStart = 0;
    while (nStart < text.size()) {
        size_t nEnd = text.find('\n', nStart);
        // A last line without its line end was cut off by a killed write.
        if (nEnd == std::string::npos) break;
        lines.push_back(text.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return true;
}

std::vector<std::string> SplitFields(const std::string& strLine)
{
    std::vector<std::string> fields;
    size_t nStart = 0;
    for (;;) {
        size_t nTab = strLine.find('\t', nStart);
        // Empty fields are kept: "a", tab, tab, "b" gives three fields, and an empty line gives
        // one empty field, so the result always has a first element.
        fields.push_back(strLine.substr(nStart, nTab == std::string::npos ? std::string::npos : nTab - nStart));
        if (nTab == std::string::npos) return fields;
        nStart = nTab + 1;
    }
}
