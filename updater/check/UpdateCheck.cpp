#include "UpdateCheck.h"
#include <memory>
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include "HttpDownloader.h"
#include "RunFile.h"
#include "InstalledItems.h"
#include "ListShape.h"
#include "ListSignature.h"
#include "ReleaseLine.h"
#include "RequestUrl.h"
#include "RolloutNumber.h"
#include "Settings.h"
#include "TrustedListKeys.h"
#include "UpdateList.h"
#include "UpdatePolicy.h"
#include "Version.h"
#include <new>

namespace {
// The list's transfer reports its blocks to the observer.
struct ListTransfer {
    ICheckObserver* pObserver = nullptr;

    static void OnBlock(int /*nBlockSize*/, int nBytesSoFar, DWORD dwTotalLength, void* pContext)
    {
        static_cast<ListTransfer*>(pContext)->pObserver->OnListProgress(nBytesSoFar, dwTotalLength);
    }
    static bool OnCredentials(HINTERNET hRequest, void* pContext)
    {
        return static_cast<ListTransfer*>(pContext)->pObserver->AskCredentials(hRequest);
    }
};

// The list's name is appended to the base URL as it stands.
void LogBaseUrlHint(const CString& strBaseURL)
{
    if (strBaseURL.IsEmpty() || strBaseURL[strBaseURL.GetLength() - 1] == L'/') return;
    LogLine(L"check: hint: the base URL does not end with \"/\", so the list was asked for as " +
            UrlForLog(strBaseURL + L"updatelist.xml") + L"; end UpdateURL with \"/\"");
}

// A server that compresses the list sends other bytes than were published
// and signed.
void LogContentEncoding(const CHttpDownloader& downloader)
{
    CString strEncoding;
    if (!downloader.QueryResponseHeader(HTTP_QUERY_CONTENT_ENCODING, strEncoding)) return;
    if (strEncoding.CompareNoCase(L"identity") == 0) return;
    LogLine(L"check: the list was sent with Content-Encoding: " + strEncoding +
            L" (the server compresses it; serve updatelist.xml as it is)");
}

// No signature beside the list (or a body too large to be one) leaves the
// list untrusted; a transfer that broke is a list that could not be fetched.
CheckOutcome SignatureFetchOutcome(const CHttpDownloader& downloader)
{
    if (downloader.GetFailure() == CHttpDownloader::FailTooLong) {
        LogLine(L"check: the list's signature file is larger than any signature");
        return CheckListUntrusted;
    }
    if (downloader.GetFailure() != CHttpDownloader::FailStatus) {
        if (!downloader.GetOpenFailure().IsEmpty())
            LogLine(L"check: the list's signature file cannot be fetched: " + downloader.GetOpenFailure());
        return CheckListFailed;
    }
    CString strLine;
    if (downloader.GetStatusCode() == 404) strLine = L"check: the list's signature file is missing (404)";
    else strLine.Format(L"check: the list's signature file cannot be fetched (status %lu)", downloader.GetStatusCode());
    LogLine(strLine);
    return CheckListUntrusted;
}
}

CheckSettings CheckSettings::FromInstallation(ListKeySettingUse nKeySetting)
{
    CheckSettings settings;
    settings.strBaseURL = GetUpdateURL();
    settings.strInstallFolder = GetModuleFolder();
    settings.strStagingFolder = GetUpdateFolder();
    settings.strInstalledVersion = GetInstalledVersion();
    settings.listKeys = ListKeyTexts(GetInstallationListKeys(nKeySetting));
    settings.bFollowKeyRotations = FollowsKeyRotations(nKeySetting);
    settings.bListKeyPinned = !GetUpdatePolicy().strListKey.IsEmpty();
    if (settings.bFollowKeyRotations) settings.keptRotation = GetKeptRotation();
    settings.retiredKeys = GetRetiredListKeys(nKeySetting);
    const UpdatePolicy& policy = GetUpdatePolicy();
    settings.bUpdatesDisabled = policy.bDisableUpdates || policy.bListKeyUnusable;
    settings.offer.strTargetVersionPrefix = policy.strTargetVersionPrefix;
    settings.offer.running = GetRunningWindowsVersion();
    settings.offer.nToday = TodayAsDate();
    settings.offer.strInstalledVersion = settings.strInstalledVersion;
    return settings;
}

CheckSettings CheckSettings::ForSilentRun(ListKeySettingUse nKeySetting)
{
    CheckSettings settings = FromInstallation(nKeySetting);
    settings.offer.bHonourRollout = true;
    settings.offer.dRolloutNumber = GetRolloutNumber();
    settings.offer.bHonourSkipped = true;
    settings.offer.strSkippedVersion = ReadSetting(kSkippedVersionKey, L"");
    return settings;
}

CUpdateCheck::CUpdateCheck(CWorkerLink& link, const CheckSettings& settings, CheckDepth nDepth)
    : m_link(link), m_settings(settings), m_nDepth(nDepth)
{
}

void CUpdateCheck::Run(ICheckObserver& observer, CheckResult& result)
{
    RunSteps(observer, result);
    result.dwListStatus = m_dwFetchStatus;
    result.dwListError = m_dwFetchError;
    static const wchar_t* const kOutcomes[] = { L"no update", L"an update offered", L"the server cannot be reached",
                                                L"the list cannot be downloaded", L"the list cannot be used",
                                                L"updates are turned off by the machine's policy, nothing asked",
                                                L"the list could not be trusted" };
    CString strLine;
    // A list that could not be fetched says why: a 404 is no unreachable
    // server, nor is a certificate for another host.
    if (result.nOutcome == CheckConnectFailed && !m_strFetchFailure.IsEmpty()) strLine = L"check: " + m_strFetchFailure;
    else strLine.Format(L"check: %s", kOutcomes[result.nOutcome]);
    if (result.nOutcome == CheckUpdateOffered || result.nOutcome == CheckNoUpdate)
        strLine += L" (list version " + result.strVersion + L", installed " + m_settings.strInstalledVersion + L")";
    LogLine(strLine);
}

void CUpdateCheck::RunSteps(ICheckObserver& observer, CheckResult& result)
{
    if (m_settings.bUpdatesDisabled) {
        result.nOutcome = CheckTurnedOff;
        return;
    }
    result.strFilesBaseURL = m_settings.strBaseURL;
    m_bKeyRotationsRead = false;
    result.nOutcome = CheckList(observer, m_settings.strBaseURL, result);
    if (result.nOutcome == CheckConnectFailed) LogBaseUrlHint(m_settings.strBaseURL);
    if (result.nOutcome == CheckNoUpdate && m_nVerdict == OfferOutsideTarget) CheckReleaseLine(observer, result);
}

CheckOutcome CUpdateCheck::CheckList(ICheckObserver& observer, const CString& strListBase, CheckResult& result)
{
    // Read once into memory: the bytes verified are the bytes parsed.
    std::string list;
    CheckOutcome nOutcome = FetchList(observer, strListBase, list);
    if (nOutcome != CheckNoUpdate) return nOutcome;
    nOutcome = CheckListSignature(strListBase, list);
    if (nOutcome != CheckNoUpdate) return nOutcome;
    result.bListSigned = !m_settings.listKeys.empty();
    observer.OnAnalyzingList();
    return ReadList(list, result);
}

// The list offers a newer version outside the policy's prefix: the line the
// prefix holds to has a list of its own, checked as the main one was, and
// its files lie beside it. A server that keeps no line lists answers 404,
// and nothing is offered, as before there were any.
void CUpdateCheck::CheckReleaseLine(ICheckObserver& observer, CheckResult& result)
{
    const CString& strPrefix = m_settings.offer.strTargetVersionPrefix;
    const CString strLine = ReleaseLineOfPrefix(strPrefix);
    if (strLine.IsEmpty()) {
        LogLine(L"check: release lines are kept per major.minor (lines/1.1/); the TargetVersionPrefix " + strPrefix +
                L" names none, so no line's list is read");
        return;
    }
    const CString strNewerVersion = result.strVersion;
    const CString strLineBase = m_settings.strBaseURL + ReleaseLineUrlPath(strLine);
    result.strVersion.Empty();
    result.features.clear();
    result.root.Clear();
    result.removals.clear();
    result.strNeedsWindows.Empty();
    result.bListSigned = false;
    result.strFilesBaseURL = strLineBase;
    m_dwFetchStatus = 0;
    m_dwFetchError = 0;
    m_nVerdict = OfferOpen;
    result.nOutcome = CheckList(observer, strLineBase, result);
    if (result.nOutcome == CheckConnectFailed && m_dwFetchStatus == 404) {
        LogLine(L"check: the server keeps no list of the release line " + strLine + L" (" +
                UrlForLog(strLineBase + L"updatelist.xml") + L" answers 404); nothing outside the line is offered");
        result.nOutcome = CheckNoUpdate;
        result.strVersion = strNewerVersion;
        result.strFilesBaseURL = m_settings.strBaseURL;
        m_strFetchFailure.Empty();
        m_dwFetchStatus = 0;
        return;
    }
    if (result.nOutcome != CheckNoUpdate && result.nOutcome != CheckUpdateOffered) {
        LogLine(L"check: the list of the release line " + strLine + L" cannot be used");
        return;
    }
    LogLine(L"check: the list offers " + strNewerVersion + L", outside the TargetVersionPrefix " + strPrefix +
            L"; the release line " + strLine + L" offers " + result.strVersion);
    if (result.nOutcome == CheckNoUpdate && result.strNeedsWindows.IsEmpty() && m_nVerdict == OfferOpen) {
        result.strHeldAtLine = strLine;
        LogLine(L"check: updates are held at version " + strLine + L" by the machine's policy; " + strNewerVersion +
                L" is not offered");
    }
}

CheckOutcome CUpdateCheck::FetchList(ICheckObserver& observer, const CString& strListBase, std::string& list)
{
    ListTransfer transfer{ &observer };
    CHttpDownloader downloader;
    downloader.m_nMaxLength = kMaxListBytes;
    if (m_bPrompt) {
        downloader.m_pfnCredentialPrompt = ListTransfer::OnCredentials;
        downloader.m_pCredentialContext = &transfer;
    }
    const bool bOpened = downloader.Open(strListBase + L"updatelist.xml");
    // Named after Open, so that a stop requested while it ran still counts.
    CTransferStopScope stopScope(m_link, downloader.GetStopEvent());
    if (!bOpened) {
        m_strFetchFailure = downloader.GetOpenFailure();
        m_dwFetchStatus = downloader.GetStatusCode();
        m_dwFetchError = downloader.GetOpenError();
        return CheckConnectFailed;
    }
    LogContentEncoding(downloader);

    observer.OnDownloadingList();
    CRunFile file(m_settings.strStagingFolder, L".xml");
    if (!downloader.DownloadToFile(file.GetPath(), ListTransfer::OnBlock, &transfer)) return CheckDownloadFailed;
    return file.Read(kMaxListBytes, list) ? CheckNoUpdate : CheckDownloadFailed;
}

// With keys configured, a list counts only when one of them verifies its
// signature; checked before the list reaches the parser. CheckNoUpdate: the
// check goes on.
CheckOutcome CUpdateCheck::CheckListSignature(const CString& strListBase, const std::string& list)
{
    if (m_settings.listKeys.empty()) return CheckNoUpdate;
    TakeKeyRotations();
    std::string signature;
    const CheckOutcome nFetched = FetchListSignature(strListBase, signature);
    if (nFetched != CheckNoUpdate) return nFetched;
    CString strProblem;
    switch (VerifyListSignature(list, signature, m_settings.listKeys, strProblem)) {
    case ListSignatureValid:
        return CheckNoUpdate;
    case ListSignatureMalformed:
    case ListSignatureNotVerified:
        LogLine(L"check: the list's signature does not verify: " + strProblem);
        LogRetiredSigner(list, signature);
        return CheckListUntrusted;
    default:
        LogLine(L"check: the list's signature cannot be checked: " + strProblem);
        return CheckListFailed;
    }
}

// A rotation of the list key that listkeys.xml beside the list offers is
// taken before the list's signature is checked, and kept. Without the file
// (404) nothing changes; any other failure is logged and the check goes on
// with the keys it trusts.
void CUpdateCheck::TakeKeyRotations()
{
    if (m_bKeyRotationsRead) return;
    m_bKeyRotationsRead = true;
    if (m_settings.bListKeyPinned) LogLine(L"check: key rotations are not followed: the policy's ListKey pins the list key");
    if (!m_settings.bFollowKeyRotations) return;
    std::string text;
    if (!FetchListKeys(text)) return;
    std::vector<KeyRotation> chain;
    CString strProblem;
    if (!ReadKeyRotations(text, chain, strProblem)) {
        LogLine(L"check: listkeys.xml cannot be used (" + strProblem + L"); the trusted keys stay");
        return;
    }
    // Every key of the chain but the one reached may have signed a list
    // that is refused: the log names it.
    for (const KeyRotation& rotation : chain) m_settings.retiredKeys.push_back(rotation.strPrevious);
    std::vector<CString> notes;
    const KeptRotation reached = FollowKeyRotations(chain, m_settings.keptRotation, m_settings.listKeys, notes);
    for (const CString& strNote : notes) LogLine(L"check: " + strNote);
    if (reached.nNumber == m_settings.keptRotation.nNumber) return;
    // Verified either way: this check trusts the new key even where the
    // settings cannot keep it, and the next one follows the chain again.
    if (!KeepRotation(reached))
        LogLine(L"check: the key rotation reached was not kept in the settings (another run keeps one as high, or the "
                L"file cannot be written)");
    m_settings.keptRotation = reached;
    for (const CString& strKey : m_settings.listKeys) m_settings.retiredKeys.push_back(strKey);
    m_settings.listKeys.assign(1, reached.strKey);
}

namespace {
// listkeys.xml, fetched on a worker of its own so that a slow server costs
// the check this long at most; the check then goes on with its keys.
const DWORD kListKeysMilliseconds = 3000;

struct ListKeysFetch {
    CString strURL, strStagingFolder;
    bool bReceived = false;
    std::string text;
    CString strLine;   // for the log: why nothing was received; empty when nothing is to be said
};

void FetchListKeysOn(ListKeysFetch& fetch, CWorkerLink& link)
{
    CHttpDownloader downloader;
    downloader.m_nMaxLength = kMaxListKeysBytes;
    CTransferStopScope stopScope(link, downloader.GetStopEvent());
    const bool bOpened = downloader.Open(fetch.strURL);
    CRunFile file(fetch.strStagingFolder, L".keys.xml");
    if (bOpened && downloader.DownloadToFile(file.GetPath(), nullptr, nullptr)) {
        fetch.bReceived = file.Read(kMaxListKeysBytes, fetch.text);
        if (!fetch.bReceived) fetch.strLine = L"check: listkeys.xml cannot be read back";
        return;
    }
    // No rotation published, or the run is being stopped.
    if (downloader.GetFailure() == CHttpDownloader::FailStatus && downloader.GetStatusCode() == 404) return;
    if (downloader.GetFailure() == CHttpDownloader::FailStopped) return;
    if (downloader.GetFailure() == CHttpDownloader::FailTooLong) fetch.strLine = L"check: listkeys.xml is larger than any chain of keys";
    else if (downloader.GetFailure() == CHttpDownloader::FailStatus)
        fetch.strLine.Format(L"check: listkeys.xml cannot be fetched (status %lu)", downloader.GetStatusCode());
    else if (!downloader.GetOpenFailure().IsEmpty())
        fetch.strLine = L"check: listkeys.xml cannot be fetched: " + downloader.GetOpenFailure();
    else fetch.strLine = L"check: listkeys.xml did not arrive whole";
}
}

bool CUpdateCheck::FetchListKeys(std::string& text)
{
    auto pFetch = std::make_shared<ListKeysFetch>();
    pFetch->strURL = m_settings.strBaseURL + L"listkeys.xml";
    pFetch->strStagingFolder = m_settings.strStagingFolder;
    CString strLine;
    switch (RunWorkWithin(kListKeysMilliseconds, [pFetch](CWorkerLink& link) { FetchListKeysOn(*pFetch, link); })) {
    case WorkOutcome::Ended:
        if (pFetch->bReceived) {
            text.swap(pFetch->text);
            return true;
        }
        strLine = pFetch->strLine;
        break;
    case WorkOutcome::Late:
        // The late worker was asked to stop and ends by itself.
        strLine.Format(L"check: listkeys.xml did not arrive within %lu ms", kListKeysMilliseconds);
        break;
    case WorkOutcome::NotStarted:
        strLine = L"check: listkeys.xml was not fetched (no worker thread could be started)";
        break;
    }
    if (!strLine.IsEmpty()) LogLine(strLine + L"; the trusted keys stay");
    return false;
}

// A list that a retired key signed is refused like any foreign one; the log
// says which key it was.
void CUpdateCheck::LogRetiredSigner(const std::string& list, const std::string& signature)
{
    for (const CString& strRetired : m_settings.retiredKeys) {
        bool bTrusted = false;
        for (const CString& strKey : m_settings.listKeys) bTrusted = bTrusted || strKey == strRetired;
        CString strProblem;
        if (bTrusted || VerifyListSignature(list, signature, { strRetired }, strProblem) != ListSignatureValid) continue;
        LogLine(L"check: the list is signed only by the retired key " + strRetired + L"; refused as untrusted");
        return;
    }
}

// The list's detached signature, fetched from beside it on the server; a
// body larger than any signature fails.
CheckOutcome CUpdateCheck::FetchListSignature(const CString& strListBase, std::string& signature)
{
    CHttpDownloader downloader;
    downloader.m_nMaxLength = kMaxListSignatureBytes;
    const bool bOpened = downloader.Open(strListBase + L"updatelist.xml.sig");
    CTransferStopScope stopScope(m_link, downloader.GetStopEvent());
    if (!bOpened) return SignatureFetchOutcome(downloader);
    CRunFile file(m_settings.strStagingFolder, L".xml.sig");
    if (!downloader.DownloadToFile(file.GetPath(), nullptr, nullptr)) return SignatureFetchOutcome(downloader);
    return file.Read(kMaxListSignatureBytes, signature) ? CheckNoUpdate : CheckListFailed;
}

CheckOutcome CUpdateCheck::ReadList(const std::string& list, CheckResult& result)
{
    ListTerms terms;
    try {
        if (!LoadUpdateListText(list, result.strVersion, result.features, result.root, &terms)) {
            LogLine(L"check: the list cannot be read");
            return CheckListFailed;
        }
        if (terms.nRefusedItems > 0) {
            CString strLine;
            strLine.Format(L"check: the list holds %d item(s) the updater refuses, with every file inside them; the first: ",
                           terms.nRefusedItems);
            LogLine(strLine + terms.strFirstRefusal);
        }
        const bool bExpiryUsable = !(terms.bExpiresGiven && terms.strExpires.IsEmpty()) &&
                                   IsListExpiryAcceptable(terms.strExpires, TodayAsDate());
        if (!m_settings.listKeys.empty() && !bExpiryUsable) {
            LogLine(L"check: the list has expired or names no valid expiry: " + terms.strExpires);
            return CheckListUntrusted;
        }
        return DecideOffer(result, terms);
    } catch (const std::bad_alloc&) {
        // A list that the memory left cannot hold is a list that cannot be read.
        LogLine(L"check: the list does not fit the memory left");
        return CheckListFailed;
    }
}

// Whether the list's version is one to offer: newer than the installed one,
// or, in a signed list that allows it, an earlier release to return to.
bool CUpdateCheck::IsVersionToOffer(const CString& strVersion, const ListTerms& terms, bool bListSigned,
                                    bool& bDowngrade) const
{
    bDowngrade = false;
    const CString& strInstalled = m_settings.strInstalledVersion;
    const int nCompared = CompareVersions(strVersion, strInstalled);
    if (nCompared >= 0 || !AllowsDowngrade(terms)) return nCompared > 0;
    // Anyone who can serve a list could otherwise send every install back
    // to a release with known holes.
    if (!bListSigned) {
        LogLine(L"check: the list offers version " + strVersion + L", below the installed " + strInstalled +
                L", with downgrade=\"allowed\", but it is not signed: an unsigned list never downgrades");
        return false;
    }
    CString strWhy;
    if (!DowngradeReaches(terms, strInstalled, &strWhy)) {
        LogLine(L"check: the signed list offers version " + strVersion + L", below the installed " + strInstalled +
                L", with downgrade=\"allowed\", but " + strWhy + L": nothing is offered");
        return false;
    }
    LogLine(L"check: the signed list returns to version " + strVersion + L" from the installed " + strInstalled +
            L" (downgrade allowed up to " + terms.strDowngradeUpTo + L")");
    bDowngrade = true;
    return true;
}

CheckOutcome CUpdateCheck::DecideOffer(CheckResult& result, const ListTerms& terms)
{
    const CString& strInstallFolder = m_settings.strInstallFolder;
    DropUnstorableItems(result.root, strInstallFolder);
    const bool bNewer = IsVersionToOffer(result.strVersion, terms, result.bListSigned, result.bDowngrade);
    // Decided before any installed file is hashed: it costs nothing.
    OfferVerdict nVerdict = OfferOpen;
    if (bNewer) {
        CString strWhy;
        nVerdict = DecideListOffer(result.strVersion, terms, m_settings.offer, &strWhy);
        if (!strWhy.IsEmpty()) LogLine(L"check: " + strWhy);
    }
    // Decided for this list alone: a release line's list read after the
    // top one says its own.
    result.bImportant = bNewer && IsImportantUpdate(terms, m_settings.strInstalledVersion);
    m_nVerdict = nVerdict;
    // Like a list whose version cannot be read: nothing of it is offered.
    if (nVerdict == OfferUnreadableControl) return CheckListFailed;
    // A release that only dropped files is an update too.
    if (m_nDepth == CheckForAnswer) {
        const bool bOffered = bNewer && nVerdict == OfferOpen &&
                              (HasItemToUpdate(result.root, strInstallFolder) ||
                               !InstalledRemovals(terms.removals, result.root, strInstallFolder).empty());
        return bOffered ? CheckUpdateOffered : CheckNoUpdate;
    }
    result.removals = InstalledRemovals(terms.removals, result.root, strInstallFolder);
    PruneInstalledItemsIn(result.root, strInstallFolder);
    if (!bNewer || (result.root.GetSubItemCount() == 0 && result.removals.empty())) return CheckNoUpdate;
    if (nVerdict == OfferNeedsNewerWindows) {
        WindowsVersion needed;
        ParseWindowsVersion(terms.strMinWindows, needed);
        result.strNeedsWindows = WindowsVersionName(needed);
    }
    return nVerdict == OfferOpen ? CheckUpdateOffered : CheckNoUpdate;
}
