// publisher: makes the update list "updatelist.xml" of a release, and can lay
// out the server folder that the updater's base URL points at.
//
//   publisher RELEASE-FOLDER VERSION [--feature TEXT]... [--features-file FILE]
//             [--title TEXT] [--list FILE] [--server-folder FOLDER]
//             [--sign KEY-FILE [--expires-in DAYS] [--rotate-to NEW-KEY-FILE]]
//             [--rollout-days N [--published YYYY-MM-DD]] [--min-windows MAJOR.MINOR]
//             [--delta-from FOLDER]...
//             [--list-key KEY] [--live-url URL [--live-optional]] [--replace-newer] [--line-only]
//             [--important] [--required-below VERSION]
//   publisher RELEASE-FOLDER --pull-back-to VERSION --sign KEY-FILE [...]
//   publisher --new-key KEY-FILE
//   publisher --verify URL [--list-key KEY]
//
// RELEASE-FOLDER holds the files as they are to be installed; VERSION is the
// offered version, three numbers such as 1.1.0. --feature adds one feature
// line, --features-file adds one per line of a UTF-8 file; --title names the
// update item (default "Quillora VERSION"). --list writes the list to FILE;
// --server-folder copies every file under its item path into FOLDER and then
// writes FOLDER\updatelist.xml. At least one of the two is needed. With
// --server-folder the release also goes into its line's folder,
// FOLDER\lines\MAJOR.MINOR, with the same list (see LineFolder.h);
// --line-only writes that folder alone, for a release of an older line
// than the folder's list offers.
// With --server-folder every file also gets a compressed copy, and each
// --delta-from FOLDER (an earlier release) patches to the files that
// changed since; the list describes them where older updaters pass over it.
// --sign writes the detached signature of every list written beside it
// (LIST.sig, so FOLDER\updatelist.xml.sig) and --expires-in puts an expiry
// into the signed list; --new-key makes a key pair for --sign. A server
// folder's listkeys.xml is kept; --rotate-to adds the next rotation to it,
// from the key of --sign to the new key, and signs the list with the new key;
// every other line's list that a retired key signed is signed anew with the
// folder's key (LineSignatures.h).
// --rollout-days spreads the release over N days from --published (default
// today) for the updater's silent check; --min-windows names the oldest
// Windows the release runs on. Every file is listed with its SHA-1 and its
// SHA-256. A list to be replaced that offers a version as high or higher is
// refused unless --replace-newer says so (a --pull-back-to must be lower);
// --important and --required-below mark an update that cannot be skipped and
// is offered at once; --live-url holds the version to
// the list that installs fetch now as well. A folder known to be signed
// (--list-key, its updatelist.key, or a signature beside the list) takes
// only a list signed with its key. --verify checks a published folder over
// HTTP, as an install fetches it (PublishedCheck.h).
//
// Exit codes: 0 written; 1 wrong arguments (or a version not higher than the
// list it would replace); 2 the release holds a name or a
// file the updater would not take (the message names it, nothing is
// written); 3 writing failed. Messages go to standard output.
#include "ConsoleOutput.h"
#include "EarlierReleases.h"
#include "LineFolder.h"
#include "LineSignatures.h"
#include "ListCheck.h"
#include "OutputFiles.h"
#include "PublishedVersion.h"
#include "PulledBackReleases.h"
#include "PublisherOptions.h"
#include "ReleaseRemovals.h"
#include "ServerFolder.h"
#include "ServerForms.h"
#include "ListSignature.h"
#include "ListSigner.h"
#include "ServerKeyChain.h"
#include "SigningKey.h"
#include "ListKeyRecord.h"
#include "PublishedCheck.h"
#include "PublishedList.h"
#include "SigningGuard.h"
#include "AfxWorkerLink.h"

namespace {
int MakeKey(const PublisherOptions& options)
{
    SigningKey key;
    CString strProblem;
    if (!MakeSigningKey(options.m_strNewKey, key, strProblem)) {
        Say(L"publisher: " + strProblem);
        return PublishWriteFailed;
    }
    Say(L"publisher: key pair made; the private key is in " + options.m_strNewKey + L" (keep it secret)");
    Say(L"publisher: the public key, for ListKey in update.ini or QUILLORA_LIST_KEYS of the build:");
    Say(key.m_strPublicKey);
    return PublishWritten;
}

// Today (UTC) plus nDays (0: today), as YYYY-MM-DD.
CString ExpiryDate(int nDays)
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER n;
    n.LowPart = now.dwLowDateTime;
    n.HighPart = now.dwHighDateTime;
    n.QuadPart += static_cast<ULONGLONG>(nDays) * 24 * 60 * 60 * 10000000ULL;
    FILETIME later = { n.LowPart, n.HighPart };
    SYSTEMTIME date = {};
    FileTimeToSystemTime(&later, &date);
    CString str;
    str.Format(L"%04u-%02u-%02u", date.wYear, date.wMonth, date.wDay);
    return str;
}

// The key that signs the list: --sign's, or with --rotate-to the new one,
// once the server folder's chain has the rotation to it. chain is what
// listkeys.xml is to hold; bRotated when it changed.
struct ListSigning {
    SigningKey key;
    SigningKey signer;   // --sign's own, which installs trust today
    std::vector<KeyRotation> chain;
    bool bRotated = false;
};

int PrepareSigning(const PublisherOptions& options, ListSigning& signing)
{
    CString strProblem;
    if (options.m_strSigningKey.IsEmpty()) return PublishWritten;
    if (!ReadSigningKey(options.m_strSigningKey, signing.key, strProblem)) {
        Say(L"publisher: " + strProblem);
        return PublishBadArguments;
    }
    signing.signer = signing.key;
    if (options.m_strServer.IsEmpty()) return PublishWritten;
    if (!ReadServerKeyChain(options.m_strServer, signing.chain, strProblem) ||
        !SignsWithTheChainsKey(signing.chain, signing.key, strProblem)) {
        Say(L"publisher: " + strProblem + L"; nothing was written");
        return PublishBadArguments;
    }
    if (options.m_strRotateTo.IsEmpty()) return PublishWritten;
    SigningKey next;
    if (!ReadSigningKey(options.m_strRotateTo, next, strProblem)) {
        Say(L"publisher: " + strProblem);
        return PublishBadArguments;
    }
    if (!AddKeyRotation(signing.chain, signing.key, next, strProblem)) {
        Say(L"publisher: " + strProblem + L"; nothing was written");
        return PublishBadArguments;
    }
    signing.key = next;
    signing.bRotated = true;
    return PublishWritten;
}

int Publish(const PublisherOptions& options)
{
    ListSigning signing;
    if (const int nRefused = PrepareSigning(options, signing)) return nRefused;
    const SigningKey& key = signing.key;

    CString strProblem, strReplaced;
    if (!CheckVersionGoesUp(options, strProblem, strReplaced)) {
        Say(L"publisher: " + strProblem + L"; nothing was written");
        return PublishBadArguments;
    }
    // A pull-back names the releases it returns from, so that the signed list
    // cannot be served later to send a newer release back.
    CString strPulledBack;
    if (options.m_bPullBack && !FindPulledBackReleases(options, key, strPulledBack, strProblem)) {
        Say(L"publisher: " + strProblem + L"; nothing was written");
        return PublishBadArguments;
    }

    ReleaseFolder root;
    if (!ReadReleaseTree(options.m_strRelease, root, strProblem)) {
        Say(L"publisher: " + strProblem);
        Say(L"publisher: nothing was written; rename or remove that entry and publish again");
        return PublishRefused;
    }
    std::vector<const ReleaseFile*> files;
    CollectReleaseFiles(root, files);
    // Most likely the wrong folder; an update without files offers nothing.
    if (files.empty()) {
        Say(L"publisher: " + options.m_strRelease + L": holds no file to publish; nothing was written");
        return PublishBadArguments;
    }

    UpdateListContent content;
    content.m_strVersion = options.m_strVersion;
    content.m_strTitle = options.m_strTitle;
    content.m_features = options.m_features;
    if (options.m_nExpiresInDays > 0) content.m_strExpires = ExpiryDate(options.m_nExpiresInDays);
    content.m_nRolloutDays = options.m_nRolloutDays;
    if (options.m_nRolloutDays > 0)
        content.m_strPublished = options.m_strPublished.IsEmpty() ? ExpiryDate(0) : options.m_strPublished;
    content.m_strMinWindows = options.m_strMinWindows;
    content.m_bImportant = options.m_bImportant;
    content.m_strRequiredBelow = options.m_strRequiredBelow;
    content.m_bDowngradeAllowed = options.m_bPullBack;
    if (options.m_bPullBack) content.m_strDowngradeUpTo = strPulledBack;
    std::vector<EarlierRelease> earlier;
    if (!ReadEarlierReleases(options.m_deltaFrom, earlier, strProblem)) {
        Say(L"publisher: " + strProblem);
        Say(L"publisher: nothing was written");
        return PublishRefused;
    }
    content.m_removals = FindRemovals(root, earlier);
    if (!CheckRemovalsAllowed(content.m_removals, strProblem)) {
        Say(L"publisher: " + strProblem);
        Say(L"publisher: nothing was written");
        return PublishRefused;
    }
    std::string list = WriteUpdateList(content, root);
    switch (CheckListReadsBack(list, content, root, options.m_strRelease, strProblem)) {
    case ListReadsBack:
        break;
    case ListTextDiffers:
        Say(L"publisher: " + strProblem + L"; nothing was written");
        return PublishBadArguments;
    case ListFileDiffers:
        Say(L"publisher: " + strProblem);
        Say(L"publisher: nothing was written; rename or remove that entry and publish again");
        return PublishRefused;
    }

    // A folder that installs know as signed stays signed, with its key.
    const bool bSign = !options.m_strSigningKey.IsEmpty();
    if (!CheckSigningFitsFolder(options, bSign ? &signing.signer : nullptr, strProblem)) {
        Say(L"publisher: " + strProblem);
        Say(L"publisher: nothing was written");
        return PublishRefused;
    }

    const CString strLineFolder = options.m_strServer.IsEmpty() ? CString()
                                                                 : LineFolderOf(options.m_strServer, options.m_strVersion);
    if (!options.m_strServer.IsEmpty() && strLineFolder.IsEmpty()) {
        Say(L"publisher: " + options.m_strVersion + L" has no release line of two parts; no line folder is written");
        if (options.m_bLineOnly) return PublishBadArguments;
    }
    // The other lines' lists follow the chain's key, or their held installs refuse them.
    std::vector<LineList> linesToSign;
    if (bSign && !options.m_strServer.IsEmpty() &&
        !FindLinesToSignAnew(options.m_strServer, strLineFolder, key, signing.chain, linesToSign, strProblem)) {
        Say(L"publisher: " + strProblem + L"; nothing was written");
        return PublishRefused;
    }
    // Only the line's folder is written for a release of an older line.
    const CString strFormsFolder = options.m_bLineOnly ? strLineFolder : options.m_strServer;

    // Files and forms go into each folder first; the list, written after
    // them, describes them, and its signature comes last.
    FormTotals formTotals;
    if (!options.m_strServer.IsEmpty()) {
        if (!WriteServerForms(options.m_strRelease, strFormsFolder, files, earlier, content.m_forms, formTotals,
                              strProblem) ||
            !WriteServerPack(options.m_strRelease, strFormsFolder, files, content.m_forms, content.m_pack, strProblem)) {
            Say(L"publisher: " + strProblem);
            return PublishWriteFailed;
        }
        list = WriteUpdateList(content, root);
    }

    std::string signature;
    if (bSign && !SignListBytes(key, list, signature, strProblem)) {
        Say(L"publisher: signing the list: " + strProblem + L"; nothing was written");
        return PublishWriteFailed;
    }

    const std::string* pSignature = bSign ? &signature : nullptr;
    if (!options.m_strList.IsEmpty() && !WritePublishedList(options.m_strList, list, pSignature, key, strProblem)) {
        Say(L"publisher: " + strProblem);
        return PublishWriteFailed;
    }
    // The line's folder is complete before the top list names the release.
    if (!strLineFolder.IsEmpty() &&
        ((!options.m_bLineOnly && (!CopyFormsToLine(options.m_strServer, strLineFolder, content.m_forms, strProblem) ||
                                   !CopyPackToLine(options.m_strServer, strLineFolder, content.m_pack, strProblem))) ||
         !LayOutServerFolder(options.m_strRelease, strLineFolder, list, pSignature, key, root, strProblem))) {
        Say(L"publisher: " + strProblem);
        return PublishWriteFailed;
    }
    if (!SignLinesAnew(linesToSign, key, strProblem)) {
        Say(L"publisher: " + strProblem);
        return PublishWriteFailed;
    }
    const bool bTop = !options.m_strServer.IsEmpty() && !options.m_bLineOnly;
    if (bTop && !LayOutServerFolder(options.m_strRelease, options.m_strServer, list, pSignature, key, root, strProblem,
                                    signing.bRotated ? WriteKeyRotations(signing.chain) : std::string())) {
        Say(L"publisher: " + strProblem);
        return PublishWriteFailed;
    }
    if (bSign && !options.m_strServer.IsEmpty() && !WriteRecordedListKey(options.m_strServer, key.m_strPublicKey)) {
        Say(L"publisher: " + options.m_strServer + L"\\" + kListKeyRecordName +
            L": cannot record the list's key here; the list and its signature are written");
        return PublishWriteFailed;
    }

    ULONGLONG nBytes = 0;
    for (const ReleaseFile* pFile : files) nBytes += pFile->m_nSize;
    CString strSummary;
    strSummary.Format(L"publisher: version %s, %d file(s), %I64u byte(s), %d feature line(s)",
                      options.m_strVersion.GetString(), static_cast<int>(files.size()), nBytes,
                      static_cast<int>(options.m_features.size()));
    Say(strSummary);
    if (!options.m_strList.IsEmpty()) Say(L"  list: " + options.m_strList);
    if (!options.m_strServer.IsEmpty()) {
        Say(L"  server folder: " + options.m_strServer + (options.m_bLineOnly ? L" (its list left as it was: --line-only)" : L""));
        Say(L"  written in this order, in each folder: the files and their forms (update-forms\\), " +
            CString(signing.bRotated ? L"listkeys.xml, " : L"") + L"updatelist.xml" +
            (bSign ? L", updatelist.xml.sig" : L"") + (strLineFolder.IsEmpty() ? L"" : L"; the line's folder before the top") +
            (linesToSign.empty() ? L"" : L"; every other line's updatelist.xml.sig signed anew before the top") +
            (bSign ? L"; then updatelist.key, the key the folder's lists are signed with" : L""));
        Say(bSign ? L"  upload in the same order: every other file first, then updatelist.xml, then updatelist.xml.sig"
                  : L"  upload in the same order: every other file first, then updatelist.xml");
        if (!strLineFolder.IsEmpty())
            Say(L"  release line: " + strLineFolder + L" (the same list, with its files and forms, for installs held "
                L"at this line; upload it too, and keep the other lines' folders)");
        for (const LineList& line : linesToSign)
            Say(L"  signed anew with the list key: " + line.strList + L".sig (the list as it was; upload it too)");
        CString strForms;
        strForms.Format(L"  forms: %d compressed cop%s (%I64u bytes), %d patch(es) (%I64u bytes)", formTotals.m_nCopies,
                        formTotals.m_nCopies == 1 ? L"y" : L"ies", formTotals.m_nCopyBytes, formTotals.m_nPatches,
                        formTotals.m_nPatchBytes);
        Say(strForms);
        if (content.m_pack.IsWritten()) {
            CString strPack;
            strPack.Format(L"  pack: %s, %d small file(s) in %I64d bytes", GetPackUrlPath(content.m_pack.m_strSha1).GetString(),
                           static_cast<int>(content.m_pack.m_entries.size()), content.m_pack.m_nSize);
            Say(strPack);
        }
    }
    if (!content.m_removals.empty()) {
        CString strRemovals;
        strRemovals.Format(L"  removals: %d file(s) of earlier releases that left this one", static_cast<int>(content.m_removals.size()));
        Say(strRemovals);
    }
    if (bSign) Say(L"  signed with the key " + key.m_strPublicKey);
    if (signing.bRotated) {
        CString strRotation;
        strRotation.Format(L"  key rotation %u in listkeys.xml: installs that trusted %s trust only %s from now on",
                           signing.chain.back().nNumber, signing.chain.back().strPrevious.GetString(),
                           signing.chain.back().strKey.GetString());
        Say(strRotation);
    } else if (!signing.chain.empty()) {
        Say(L"  listkeys.xml kept: " + CString(std::to_wstring(signing.chain.size()).c_str()) + L" rotation(s)");
    }
    if (!content.m_strExpires.IsEmpty()) Say(L"  expires: " + content.m_strExpires);
    if (content.m_nRolloutDays > 0) {
        CString strRollout;
        strRollout.Format(L"  rollout: over %d day(s) from %s", content.m_nRolloutDays, content.m_strPublished.GetString());
        Say(strRollout);
    }
    if (!content.m_strMinWindows.IsEmpty()) Say(L"  needs Windows " + content.m_strMinWindows + L" or later");
    if (content.m_bImportant) Say(L"  important: no install may skip it, and every install is offered it at once");
    if (!content.m_strRequiredBelow.IsEmpty())
        Say(L"  required below " + content.m_strRequiredBelow + L": older installs get it as an important update");
    if (content.m_bDowngradeAllowed)
        Say(L"  pulled back: installs above " + content.m_strVersion + L", up to " + content.m_strDowngradeUpTo +
            L", return to it");
    if (!strReplaced.IsEmpty()) Say(strReplaced);
    return PublishWritten;
}
}

int wmain(int argc, wchar_t** argv)
{
    PublisherOptions options;
    if (!ParsePublisherOptions(argc, argv, options)) return PublishBadArguments;
    if (options.m_bHelp) return PublishWritten;
    if (!options.m_strNewKey.IsEmpty()) return MakeKey(options);
    const int nExit = !options.m_strVerifyUrl.IsEmpty() ? VerifyPublished(options) : Publish(options);
    // A request left at its deadline was asked to stop: let it end (and
    // remove its temporary file) before the runtime goes.
    const DWORD kLateRequestEndMs = 5000;
    WaitForWorkerThreads(kLateRequestEndMs);
    return nExit;
}
