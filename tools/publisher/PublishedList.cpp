/*
 * Puts a list and its signature in place in an order that keeps a stale signature from standing
 * beside a new list. The signature is first written under a waiting name, then the list is
 * replaced where there is a new one, then the signature is moved into place and verified from
 * disk. A failure before the list is replaced leaves the published pair alone; a later one in
 * WritePublishedList removes the signature, since it may not belong to the list.
 */
#include "PublishedList.h"
#include "FileBytes.h"
#include "ListSignature.h"
#include "OutputFiles.h"

namespace {
CString CallFailed(const wchar_t* pszCall, DWORD dwError)
{
    CString str;
    str.Format(L" (%s failed with %lu)", pszCall, dwError);
    return str;
}

// The new list is in place without its signature: no earlier one may stay.
bool RemoveEarlierSignature(const CString& strSignature, CString& strProblem)
{
    // No signature there counts as removed. A failure is appended to strProblem, so the caller
    // must have set its own message first.
    if (DeleteFileW(strSignature) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    strProblem += L"; and the earlier signature could not be removed" + CallFailed(L"DeleteFileW", GetLastError()) +
                  L": remove " + strSignature + L" by hand before installs fetch the list";
    return false;
}
}

bool ReplaceListSignature(const CString& strList, const std::string& signature, const SigningKey& key,
                          CString& strProblem)
{
    const CString strSignature = strList + L".sig", strWaiting = strSignature + kPartialFileSuffix;
    if (!WriteWholeFile(strWaiting, signature)) {
        DeleteFileW(strWaiting);
        strProblem = strSignature + L": cannot write the signature here; the signature there was left as it was";
        return false;
    }
    if (!MoveFileExW(strWaiting, strSignature, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // The message is built before the clean-up, because DeleteFileW could change what
        // GetLastError returns. The list has not changed, so the earlier signature may stay.
        strProblem = strSignature + L": the signature there could not be replaced" + CallFailed(L"MoveFileExW", GetLastError());
        DeleteFileW(strWaiting);
        return false;
    }
    CString strWhy;
    if (VerifyListSignature(strList, strSignature, { key.m_strPublicKey }, strWhy) != ListSignatureValid) {
        strProblem = strSignature + L": does not verify on reading back (did the list change meanwhile?): " + strWhy;
        // By now the earlier signature has been overwritten, so removing the new one leaves the
        // list without any.
        RemoveEarlierSignature(strSignature, strProblem);
        return false;
    }
    return true;
}

bool WritePublishedList(const CString& strList, const std::string& list, const std::string* pSignature,
                        const SigningKey& key, CString& strProblem)
{
    const CString strSignature = strList + L".sig", strWaiting = strSignature + kPartialFileSuffix;
    // Written before the list is touched, so a full or read-only folder is noticed while nothing
    // has changed yet.
    if (pSignature && !WriteWholeFile(strWaiting, *pSignature)) {
        DeleteFileW(strWaiting);
        strProblem = strSignature + L": cannot write the signature here; nothing of this list was changed";
        return false;
    }
    if (!ReplaceWholeFile(strList, list)) {
        if (pSignature) DeleteFileW(strWaiting);
        strProblem = strList + L": cannot write the list here";
        return false;
    }
    if (!pSignature) return true;
    if (!MoveFileExW(strWaiting, strSignature, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        strProblem = strSignature + L": the list was written but its signature could not be put beside it" +
                     CallFailed(L"MoveFileExW", GetLastError());
        DeleteFileW(strWaiting);
        // The earlier signature belongs to the list just replaced, so unlike in
        // ReplaceListSignature it has to go.
        RemoveEarlierSignature(strSignature, strProblem);
        return false;
    }
    CString strWhy;
    if (VerifyListSignature(strList, strSignature, { key.m_strPublicKey }, strWhy) != ListSignatureValid) {
        strProblem = strSignature + L": does not verify on reading back: " + strWhy;
        RemoveEarlierSignature(strSignature, strProblem);
        return false;
    }
    return true;
}
