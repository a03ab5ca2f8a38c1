/*
 * Writes output files whole, either straight to their path or by way of a ".part" file that is
 * then renamed over the target.
 */
#include "OutputFiles.h"
#include "AfxFile.h"
#include "FolderTree.h"

bool WriteWholeFile(const CString& strPath, const std::string& bytes)
{
    // A folder that could not be created shows as a failed Open.
    CreateFolderForFile(strPath);
    CFile file;
    if (!file.Open(strPath, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive)) return false;
    try {
        file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
        file.Close();
    } catch (const CFileException&) {
        return false;
    }
    return true;
}

bool ReplaceWholeFile(const CString& strPath, const std::string& bytes)
{
    // The part file lies in the target's own folder, so the move stays on one volume.
    const CString strPart = strPath + L".part";
    if (!WriteWholeFile(strPart, bytes)) {
        DeleteFileW(strPart);
        return false;
    }
    if (!MoveFileExW(strPart, strPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(strPart);
        return false;
    }
    return true;
}
