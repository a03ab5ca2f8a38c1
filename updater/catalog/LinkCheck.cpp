/*
 * Tells a real name from a link by opening it and comparing the final path the system reports with
 * the path that was spelled. The free functions judge only the last name of a path, against the
 * final path of its folder. CLinkCheck judges all names below a fixed root: FindLink looks at
 * attributes first and asks for final paths only where no reparse point shows. The root's final
 * path is kept in a mutable member that const methods fill without a lock.
 */
#include "LinkCheck.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include <vector>

namespace {
// The system's paths begin "\\?\" (or "\\?\UNC\"); compared without it.
CString WithoutExtendedPrefix(const CString& strPath)
{
    // Must come before the general prefix, which would leave "UNC\srv\data". Mid(7) keeps the
    // backslash after UNC, so "\\?\UNC\srv\data" becomes "\\srv\data".
    if (strPath.Left(8).CompareNoCase(L"\\\\?\\UNC\\") == 0) return L"\\" + strPath.Mid(7);
    if (strPath.Left(4) == L"\\\\?\\") return strPath.Mid(4);
    return strPath;
}

bool SamePath(const CString& strOne, const CString& strOther)
{
    return CompareStringOrdinal(strOne, strOne.GetLength(), strOther, strOther.GetLength(), TRUE) == CSTR_EQUAL;
}

bool IsReparsePoint(DWORD dwAttributes)
{
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing name would
    // pass for a link.
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
}

// The backup flag is what lets CreateFileW open folders too. dwError is written only on failure,
// so callers set it beforehand.
CString FinalPathOf(const CString& strPath, DWORD& dwError)
{
    // Attributes only: a file held open without sharing can still be asked.
    CHandle hFile(CreateFileW(strPath, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!hFile) {
        dwError = GetLastError();
        return CString();
    }
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    // The first try may only learn the length. For a final path of 300 characters it returns 301,
    // terminator included; the buffer grows to 302 and the second try returns 300, which is below
    // the size and so means success.
    for (int nTry = 0; nTry < 2; ++nTry) {
        const DWORD dwLength = GetFinalPathNameByHandleW(hFile, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (dwLength == 0) break;
        if (dwLength < buffer.size()) return WithoutExtendedPrefix(CString(buffer.data(), static_cast<int>(dwLength)));
        // Bounded by what the system itself takes: 32,767 characters.
        if (dwLength > 32768) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            break;
        }
        buffer.assign(dwLength + 1, L'\0');
    }
    dwError = GetLastError();
    return CString();
}

bool LeadsElsewhere(const CString& strPath)
{
    const DWORD dwAttributes = GetFileAttributesW(strPath);
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) return false;
    if (IsReparsePoint(dwAttributes)) return true;
    const int nSlash = strPath.ReverseFind(L'\\');
    if (nSlash <= 0) return false;
    DWORD dwError = 0;
    // Resolving the folder first keeps links above the name out of the verdict. With C:\link
    // leading to D:\real, the file C:\link\a.txt is expected at D:\real\a.txt and counts as
    // reaching itself.
    const CString strFolder = FinalPathOf(strPath.Left(nSlash), dwError);
    if (strFolder.IsEmpty()) {
        LogFailure(L"links: cannot tell where " + strPath + L" leads", L"GetFinalPathNameByHandleW", dwError);
        return false;
    }
    return NameLeadsElsewhere(strFolder, strPath);
}

bool NameLeadsElsewhere(const CString& strFinalFolder, const CString& strPath)
{
    DWORD dwError = 0;
    const CString strFinal = FinalPathOf(strPath, dwError);
    if (strFinal.IsEmpty()) {
        // Not there any more, or not to be opened: nothing is reached
        // through it by the caller's own call either.
        if (dwError != ERROR_FILE_NOT_FOUND && dwError != ERROR_PATH_NOT_FOUND)
            LogFailure(L"links: cannot tell where " + strPath + L" leads", L"GetFinalPathNameByHandleW", dwError);
        return false;
    }
    CString strExpected = strFinalFolder;
    // The final path of a drive root ends in a backslash, that of other folders does not.
    if (strExpected.Right(1) != L"\\") strExpected += L"\\";
    return !SamePath(strFinal, strExpected + strPath.Mid(strPath.ReverseFind(L'\\') + 1));
}

CLinkCheck::CLinkCheck(const CString& strRoot)
    : m_strRoot(strRoot)
{
}

bool CLinkCheck::FindLink(const CString& strItemPath, CString& strLink, CString& strCall) const
{
    // Windows' links and junctions, and Wine's host links to folders, show
    // as reparse points on the way.
    CString strDeepest;
    // Item paths begin with a backslash, so the search starts behind it: "\data\maps\a.bin" is
    // tried as "\data", "\data\maps" and then whole.
    for (int nEnd = strItemPath.Find(L'\\', 1);; nEnd = strItemPath.Find(L'\\', nEnd + 1)) {
        const CString strPart = nEnd < 0 ? strItemPath : strItemPath.Left(nEnd);
        const DWORD dwAttributes = GetFileAttributesW(m_strRoot + strPart);
        if (dwAttributes == INVALID_FILE_ATTRIBUTES) break;   // nothing lies behind a name not there
        if (IsReparsePoint(dwAttributes)) {
            strLink = strPart;
            strCall = L"GetFileAttributesW";
            return true;
        }
        strDeepest = strPart;
        if (nEnd < 0) break;
    }
    // One question about the deepest existing part covers the folders above it, since a redirected
    // folder changes the final path of what lies behind it.
    if (strDeepest.IsEmpty() || ReachesItself(strDeepest)) return false;
    // Which name on the way leads elsewhere: the first one that does.
    strLink = strDeepest;
    for (int nEnd = strDeepest.Find(L'\\', 1); nEnd > 0; nEnd = strDeepest.Find(L'\\', nEnd + 1)) {
        if (!ReachesItself(strDeepest.Left(nEnd))) {
            strLink = strDeepest.Left(nEnd);
            break;
        }
    }
    strCall = L"GetFinalPathNameByHandleW";
    return true;
}

void CLinkCheck::ResolveRoot() const
{
    DWORD dwError = 0;
    // The error is dropped here: a root still empty is asked for again in ReachesItself, which
    // logs the failure.
    if (m_strFinalRoot.IsEmpty()) m_strFinalRoot = FinalPathOf(m_strRoot, dwError);
}

bool CLinkCheck::ReachesItself(const CString& strItemPath) const
{
    DWORD dwError = 0;
    if (m_strFinalRoot.IsEmpty()) m_strFinalRoot = FinalPathOf(m_strRoot, dwError);
    // When the root cannot be resolved the item is not asked, so the error logged is the root's.
    const CString strFinal = m_strFinalRoot.IsEmpty() ? CString() : FinalPathOf(m_strRoot + strItemPath, dwError);
    if (strFinal.IsEmpty()) {
        LogFailure(L"links: cannot tell where " + strItemPath + L" leads", L"GetFinalPathNameByHandleW", dwError);
        return true;
    }
    // The item path brings its own backslash: "C:\" and "\app\a.dll" must join to "C:\app\a.dll".
    CString strRoot = m_strFinalRoot;
    if (strRoot.Right(1) == L"\\") strRoot = strRoot.Left(strRoot.GetLength() - 1);
    return SamePath(strFinal, strRoot + strItemPath);
}
