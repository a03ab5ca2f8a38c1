#include "UpdateCheck.h"
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include "HttpDownloader.h"
#include "RunFile.h"
#include "InstalledItems.h"
#include "ListShape.h"
#include "ListSignature.h"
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

CheckSettings CheckSettings::FromInstallation()
{
    CheckSettings settings;
    settings.strBaseURL = GetUpdateURL();
    settings.strInstallFolder = GetModuleFolder();
    settings.strStagingFolder = GetUpdateFolder();
    settings.strInstalledVersion = GetInstalledVersion();
    settings.listKeys = ListKeyTexts(GetInstallationListKeys());
    const UpdatePolicy& policy = GetUpdatePolicy();
    settings.bUpdatesDisabled = policy.bDisableUpdates || policy.bListKeyUnusable;
    settings.offer.strTargetVersionPrefix = policy.strTargetVersionPrefix;
    settings.offer.running = GetRunningWindowsVersion();
    settings.offer.nToday = TodayAsDate();
    return settings;
}

CheckSettings CheckSettings::ForSilentRun()
{
    CheckSettings settings = FromInstallation();
    settings.offer.bHonourRollout = true;
    settings.offer.dRolloutNumber = GetRolloutNumber();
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
    // Read once into memory: the bytes verified are the bytes parsed.
    std::string list;
    result.nOutcome = FetchList(observer, list);
    if (result.nOutcome == CheckConnectFailed) LogBaseUrlHint(m_settings.strBaseURL);
    if (result.nOutcome != CheckNoUpdate) return;
    result.nOutcome = CheckListSignature(list);
    if (result.nOutcome != CheckNoUpdate) return;
    result.bListSigned = !m_settings.listKeys.empty();
    observer.OnAnalyzingList();
    result.nOutcome = ReadList(list, result);
}

CheckOutcome CUpdateCheck::FetchList(ICheckObserver& observer, std::string& list)
{
    ListTransfer transfer{ &observer };
    CHttpDownloader downloader;
    downloader.m_nMaxLength = kMaxListBytes;
    if (m_bPrompt) {
        downloader.m_pfnCredentialPrompt = ListTransfer::OnCredentials;
        downloader.m_pCredentialContext = &transfer;
    }
    const bool bOpened = downloader.Open(m_settings.strBaseURL + L"updatelist.xml");
    // Named after Open, so that a stop requested while it ran still counts.
    CTransferStopScope stopScope(m_link, downloader.GetStopEvent());
    if (!bOpened) {
        m_strFetchFailure = downloader.GetOpenFailure();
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
CheckOutcome CUpdateCheck::CheckListSignature(const std::string& list)
{
    if (m_settings.listKeys.empty()) return CheckNoUpdate;
    std::string signature;
    const CheckOutcome nFetched = FetchListSignature(signature);
    if (nFetched != CheckNoUpdate) return nFetched;
    CString strProblem;
    switch (VerifyListSignature(list, signature, m_settings.listKeys, strProblem)) {
    case ListSignatureValid:
        return CheckNoUpdate;
    case ListSignatureMalformed:
    case ListSignatureNotVerified:
        LogLine(L"check: the list's signature does not verify: " + strProblem);
        return CheckListUntrusted;
    default:
        LogLine(L"check: the list's signature cannot be checked: " + strProblem);
        return CheckListFailed;
    }
}

// The list's detached signature, fetched from beside it on the server; a
// body larger than any signature fails.
CheckOutcome CUpdateCheck::FetchListSignature(std::string& signature)
{
    CHttpDownloader downloader;
    downloader.m_nMaxLength = kMaxListSignatureBytes;
    const bool bOpened = downloader.Open(m_settings.strBaseURL + L"updatelist.xml.sig");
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

CheckOutcome CUpdateCheck::DecideOffer(CheckResult& result, const ListTerms& terms)
{
    const CString& strInstallFolder = m_settings.strInstallFolder;
    DropUnstorableItems(result.root, strInstallFolder);
    const bool bNewer = CompareVersions(result.strVersion, m_settings.strInstalledVersion) > 0;
    // Decided before any installed file is hashed: it costs nothing.
    OfferVerdict nVerdict = OfferOpen;
    if (bNewer) {
        CString strWhy;
        nVerdict = DecideListOffer(result.strVersion, terms, m_settings.offer, &strWhy);
        if (!strWhy.IsEmpty()) LogLine(L"check: " + strWhy);
    }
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
