/*
 * Reads each list a pull-back replaces together with its detached ".sig", from disk or over HTTP,
 * and keeps the highest version found. FindPulledBackReleases walks the candidates, and both
 * readers hand their bytes to SignedVersion, which checks the signature before it parses. Every
 * failure on the way becomes an empty string that TakeHigher skips, so an absent list, an
 * oversized one and an unverified one all count the same: they add nothing.
 */
#include "PulledBackReleases.h"
#include "FileBytes.h"
#include "LineFolder.h"
#include "ListSignature.h"
#include "ListShape.h"
#include "ReleaseLine.h"
#include "RemoteFile.h"
#include "UpdateItem.h"
#include "UpdateList.h"
#include "Version.h"

namespace {
// The version the list's bytes offer when its signature verifies with key;
// empty otherwise.
CString SignedVersion(const std::string& list, const std::string& signature, const SigningKey& key)
{
    if (list.empty() || signature.empty()) return CString();
    CString strProblem;
    // Verifying first keeps bytes that this key did not sign away from the list parser. The key
    // set holds this one key, so a list signed with a different one yields no version.
    if (VerifyListSignature(list, signature, { key.m_strPublicKey }, strProblem) != ListSignatureValid) return CString();
    CString strVersion;
    std::vector<CString> features;
    UpdateItem root;
    root.m_nType = ItemTypeUpdate;
    // The loader fills features and items as well; only the version is used, and the rest is
    // dropped on return.
    return LoadUpdateListText(list, strVersion, features, root) ? strVersion : CString();
}

CString SignedVersionOfFile(const CString& strList, const SigningKey& key)
{
    std::string list, signature;
    if (!ReadWholeFile(strList, static_cast<unsigned long long>(kMaxListBytes), list)) return CString();
    if (!ReadWholeFile(strList + L".sig", kMaxListSignatureBytes, signature)) return CString();
    return SignedVersion(list, signature, key);
}

CString SignedVersionServedAt(const CString& strBase, const SigningKey& key)
{
    std::string list, signature;
    // The file name is appended without a separator, so strBase has to end in a slash already.
    if (!FetchWhole(strBase + L"updatelist.xml", static_cast<ULONGLONG>(kMaxListBytes), list).bReceived) return CString();
    if (!FetchWhole(strBase + L"updatelist.xml.sig", kMaxListSignatureBytes, signature).bReceived) return CString();
    return SignedVersion(list, signature, key);
}

void TakeHigher(CString& strHighest, const CString& strVersion)
{
    if (strVersion.IsEmpty()) return;
    // On a tie the version found first stays.
    if (strHighest.IsEmpty() || CompareVersions(strVersion, strHighest) > 0) strHighest = strVersion;
}
}

bool FindPulledBackReleases(const PublisherOptions& options, const SigningKey& key, CString& strHighest,
                            CString& strProblem)
{
    strHighest.Empty();
    if (!options.m_strServer.IsEmpty()) {
        TakeHigher(strHighest, SignedVersionOfFile(options.m_strServer + L"\\updatelist.xml", key));
        const CString strLineFolder = LineFolderOf(options.m_strServer, options.m_strVersion);
        if (!strLineFolder.IsEmpty()) TakeHigher(strHighest, SignedVersionOfFile(strLineFolder + L"\\updatelist.xml", key));
    }
    if (!options.m_strList.IsEmpty()) TakeHigher(strHighest, SignedVersionOfFile(options.m_strList, key));
    if (!options.m_strLiveUrl.IsEmpty()) TakeHigher(strHighest, SignedVersionServedAt(options.m_strLiveUrl, key));
    // Strictly higher: if the lists offer at most the very version being published, there is
    // nothing to pull back and the call fails. strHighest may then still hold that version, so
    // callers must go by the return value.
    if (!strHighest.IsEmpty() && CompareVersions(strHighest, options.m_strVersion) > 0) return true;
    strProblem = L"--pull-back-to needs the list it replaces, signed with the key given to --sign, to name the releases "
                 L"it pulls back: give --server-folder (or --list, or --live-url) where that list is";
    return false;
}
