/*
 * Carries a key rotation over to the line folders in two passes. FindLinesToSignAnew checks the
 * lists and collects those a retired key signed, writing nothing; SignLinesAnew then signs the
 * collected bytes and replaces the signatures. Running the second pass only after the first
 * returns true means that one refused line stops the work before any signature has changed.
 */
#include "LineSignatures.h"
#include "AfxFileFind.h"
#include "FileBytes.h"
#include "ListShape.h"
#include "ListSignature.h"
#include "ListSigner.h"
#include "PublishedList.h"

namespace {
CString ReadFailure(const CString& strPath, const FileReadFailure& failure)
{
    CString str;
    str.Format(L"%s: cannot be read (%s failed with %lu)", strPath.GetString(), failure.pszCall, failure.dwError);
    return str;
}

bool Exists(const CString& strPath)
{
    return GetFileAttributesW(strPath) != INVALID_FILE_ATTRIBUTES;
}

// One line folder's list: left (signed with key), taken (a retired key
// signed it) or refused.
bool CheckLineList(const CString& strList, const SigningKey& key, const std::vector<CString>& retired,
                   std::vector<LineList>& lines, CString& strProblem)
{
    const CString strSignature = strList + L".sig";
    const CString strFix = L": installs held at that line would refuse its list after the rotation. Publish the "
                           L"line's newest release into it again (--line-only --replace-newer), or restore the "
                           L"folder from your backup";
    LineList line;
    line.strList = strList;
    FileReadFailure failure;
    if (!ReadWholeFile(strList, static_cast<unsigned long long>(kMaxListBytes), line.list, &failure)) {
        strProblem = ReadFailure(strList, failure);
        return false;
    }
    std::string signature;
    if (!Exists(strSignature)) {
        strProblem = strSignature + L" is missing" + strFix;
        return false;
    }
    if (!ReadWholeFile(strSignature, kMaxListSignatureBytes, signature, &failure)) {
        strProblem = ReadFailure(strSignature, failure);
        return false;
    }
    CString strWhy;
    // The current key is tried first: a list it already signed counts as success but is not added
    // to lines, so it is not signed a second time.
    if (VerifyListSignature(line.list, signature, { key.m_strPublicKey }, strWhy) == ListSignatureValid) return true;
    if (VerifyListSignature(line.list, signature, retired, strWhy) != ListSignatureValid) {
        strProblem = strSignature + L" verifies with no key of listkeys.xml (" + strWhy + L")" + strFix;
        return false;
    }
    // The entry keeps the bytes that were just verified, and the new signature is made from them
    // rather than from a second read of the file.
    lines.push_back(line);
    return true;
}
}

bool FindLinesToSignAnew(const CString& strServer, const CString& strSkipFolder, const SigningKey& key,
                         const std::vector<KeyRotation>& chain, std::vector<LineList>& lines, CString& strProblem)
{
    lines.clear();
    // Without a rotation there is no retired key, so the line folders are not even looked at.
    if (chain.empty()) return true;
    std::vector<CString> retired;
    // Each link gives the key it replaced: a chain from A to B and from B to C makes A and B
    // retired.
    for (const KeyRotation& rotation : chain) retired.push_back(rotation.strPrevious);
    CFileFind find;
    BOOL bMore = find.FindFile(strServer + L"\\lines\\*");
    // A server folder without a lines folder is no error; the loop below is then skipped and the
    // result is an empty set.
    if (!bMore && GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
        strProblem.Format(L"%s\\lines: cannot be read (FindFirstFileW failed with %lu)", strServer.GetString(), GetLastError());
        return false;
    }
    while (bMore) {
        // FindNextFile makes the entry found before it current and tells whether another follows.
        // It must therefore run before the entry is read, and the last entry is still handled
        // although bMore is already false.
        bMore = find.FindNextFile();
        // A link is never entered: the folder's own lines only.
        if (find.IsDots() || !find.IsDirectory() || find.MatchesMask(FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const CString strFolder = find.GetFilePath();
        if (strFolder.CompareNoCase(strSkipFolder) == 0) continue;
        const CString strList = strFolder + L"\\updatelist.xml";
        // A folder without a list has nothing to sign and is passed over, whereas a list without a
        // signature is refused.
        if (!Exists(strList)) continue;
        if (!CheckLineList(strList, key, retired, lines, strProblem)) return false;
    }
    return true;
}

bool SignLinesAnew(const std::vector<LineList>& lines, const SigningKey& key, CString& strProblem)
{
    for (const LineList& line : lines) {
        std::string signature;
        if (!SignListBytes(key, line.list, signature, strProblem)) {
            strProblem = line.strList + L": signing the list anew: " + strProblem;
            return false;
        }
        // Lines handled before a failure keep their new signature. A repeated run with the same
        // key passes over them, because they now verify with it.
        if (!ReplaceListSignature(line.strList, signature, key, strProblem)) return false;
    }
    return true;
}
