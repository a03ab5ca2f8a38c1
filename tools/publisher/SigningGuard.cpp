/*
 * Stops a publish whose list installs would refuse, either because it has no signature where one
 * is expected or because another key signs it. CheckSigningFitsFolder looks first for signs of
 * earlier signing when no key is given, then at --list-key, and only without that option at the
 * key recorded in the folder. The first objection ends the check and is put into strProblem. A
 * null pKey stands for an unsigned publish throughout, and nothing in the folder is changed.
 */
#include "SigningGuard.h"
#include "ListKeyRecord.h"
#include "LineFolder.h"
#include "ListSignature.h"
#include "ServerKeyChain.h"

namespace {
// A signature of an earlier list where the unsigned list is about to go, or
// a rotation of the list key in the server folder.
bool LeavesNoStaleSignature(const PublisherOptions& options, CString& strProblem)
{
    std::vector<CString> lists;
    if (!options.m_strList.IsEmpty()) lists.push_back(options.m_strList);
    // Tested ahead of the signatures because their message offers removing the .sig file as a way
    // out, and that would not be enough while a key chain is there.
    if (!options.m_strServer.IsEmpty() && GetFileAttributesW(ServerKeyChainPath(options.m_strServer)) != INVALID_FILE_ATTRIBUTES) {
        strProblem = ServerKeyChainPath(options.m_strServer) + L" names the key that installs take lists from, and they would "
                                                               L"refuse a list without its signature: sign it with --sign KEY-FILE";
        return false;
    }
    if (!options.m_strServer.IsEmpty()) {
        // A line-only publish leaves the server folder's own list out of the check, so a signature
        // beside that list does not stop it; the line folder's list is checked either way.
        if (!options.m_bLineOnly) lists.push_back(options.m_strServer + L"\\updatelist.xml");
        const CString strLineFolder = LineFolderOf(options.m_strServer, options.m_strVersion);
        if (!strLineFolder.IsEmpty()) lists.push_back(strLineFolder + L"\\updatelist.xml");
    }
    for (const CString& strList : lists) {
        // The suffix follows the full name, as in updatelist.xml.sig. A list without such a file
        // is no obstacle.
        if (GetFileAttributesW(strList + L".sig") == INVALID_FILE_ATTRIBUTES) continue;
        strProblem = strList + L".sig signs an earlier list, and installs that trust a key would refuse a new list "
                               L"without a signature: sign it with --sign KEY-FILE, or remove that file to publish unsigned";
        return false;
    }
    return true;
}

bool CheckGivenListKey(const PublisherOptions& options, const SigningKey* pKey, CString& strProblem)
{
    const CString strGiven = L"--list-key " + ShortKey(options.m_strListKey);
    if (!pKey) {
        strProblem = strGiven + L" names the key installs trust, and they refuse a list without its signature: "
                                L"sign it with --sign KEY-FILE, the private key of that public key";
        return false;
    }
    // Compared as decoded keys, not as text; the shortened forms serve the messages only.
    if (IsSameListKey(pKey->m_strPublicKey, options.m_strListKey)) return true;
    strProblem = options.m_strSigningKey + L" is the private key of " + ShortKey(pKey->m_strPublicKey) + L", not of " +
                 strGiven + L": installs that trust that key would refuse the list. Sign with the private key of "
                 L"--list-key, or give the --list-key of the key you sign with";
    return false;
}

bool CheckRecordedListKey(const PublisherOptions& options, const SigningKey* pKey, CString& strProblem)
{
    const CString strRecord = options.m_strServer + L"\\" + kListKeyRecordName;
    CString strRecorded;
    // Three outcomes are kept apart. Without a record any key passes, and so does an unsigned
    // list; an unreadable record is refused, since treating it as absent would let a list through
    // that installs may not accept.
    switch (ReadRecordedListKey(options.m_strServer, strRecorded)) {
    case NoKeyRecord:
        return true;
    case KeyRecordUnreadable:
        strProblem = strRecord + L" names the key this folder's lists are signed with, and it cannot be read as one "
                                 L"public key text: write the line --new-key printed into it, or give --list-key KEY";
        return false;
    case KeyRecorded:
        // Only a readable record gets past the switch, so strRecorded holds a key text from here
        // on.
        break;
    }
    // An unsigned publish can get here even after the stale signature test, when the record is
    // present but no .sig file is.
    if (!pKey) {
        strProblem = L"this folder's lists are signed with the key " + ShortKey(strRecorded) + L" (recorded in " +
                     strRecord + L"), and installs that trust it would refuse a list without its signature: "
                     L"sign it with --sign KEY-FILE, or remove " + kListKeyRecordName +
                     L" and updatelist.xml.sig from the folder to publish unsigned";
        return false;
    }
    if (IsSameListKey(pKey->m_strPublicKey, strRecorded)) return true;
    strProblem = L"this folder's lists are signed with the key " + ShortKey(strRecorded) + L" (recorded in " + strRecord +
                 L"), and " + options.m_strSigningKey + L" is the private key of " + ShortKey(pKey->m_strPublicKey) +
                 L": installs that trust the folder's key would refuse the list. Sign with the folder's key, or, once "
                 L"every install trusts the new key, give --list-key with its public key";
    return false;
}
}

CString ShortKey(const CString& strKey)
{
    // The first 36 characters are the same for every P-256 key: show what follows.
    const int kCommonPrefix = 36;
    // Texts of up to 48 characters are returned whole; from 49 on, characters 37 to 48 are shown
    // between dots. That is enough to tell keys apart in a message, but not to prove them equal,
    // which is the task of IsSameListKey.
    if (strKey.GetLength() <= kCommonPrefix + 12) return strKey;
    return L"..." + strKey.Mid(kCommonPrefix, 12) + L"...";
}

bool IsSameListKey(const CString& strA, const CString& strB)
{
    // The decoded bytes decide, so two spellings of the same bytes match. Text that does not
    // decode matches nothing, not even itself.
    std::string a, b;
    return DecodeBase64(strA, a) && DecodeBase64(strB, b) && a == b;
}

bool CheckSigningFitsFolder(const PublisherOptions& options, const SigningKey* pKey, CString& strProblem)
{
    // An earlier signature is named first: it is the file in the way.
    if (!pKey && !LeavesNoStaleSignature(options, strProblem)) return false;
    // A --list-key given says which key installs trust, also when it
    // replaces the one recorded in the folder.
    if (!options.m_strListKey.IsEmpty()) return CheckGivenListKey(options, pKey, strProblem);
    // A publish without a server folder has no record to compare with and passes here.
    return options.m_strServer.IsEmpty() || CheckRecordedListKey(options, pKey, strProblem);
}
