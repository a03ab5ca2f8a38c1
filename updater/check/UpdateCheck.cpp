#include "UpdateCheck.h"
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include "HttpDownloader.h"
#include "RunFile.h"
#include "InstalledItems.h"
#include "ListShape.h"
#include "ListSignature.h"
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
    settings.bUpdatesDisabled = policy.bDisableUpdates;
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
                                                L"updates are turned off by the machine's policy, nothing asked" };
    CString strLine;
    strLine.Format(L"check: %s", kOutcomes[result.nOutcome]);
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
    if (result.nOutcome != CheckNoUpdate) return;
    if (!IsListAuthentic(list)) {
        result.nOutcome = CheckListFailed;
        return;
    }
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
    if (!bOpened) return CheckConnectFailed;

    observer.OnDownloadingList();
    CRunFile file(m_settings.strStagingFolder, L".xml");
    if (!downloader.DownloadToFile(file.GetPath(), ListTransfer::OnBlock, &transfer)) return CheckDownloadFailed;
    return file.Read(kMaxListBytes, list) ? CheckNoUpdate : CheckDownloadFailed;
}

// With keys configured, a list counts only when one of them verifies its
// signature; checked before the list reaches the parser.
bool CUpdateCheck::IsListAuthentic(const std::string& list)
{
    if (m_settings.listKeys.empty()) return true;
    std::string signature;
    if (!FetchListSignature(signature)) return false;
    CString strProblem;
    if (VerifyListSignature(list, signature, m_settings.listKeys, strProblem) == ListSignatureValid) return true;
    LogLine(L"check: the list's signature does not verify: " + strProblem);
    return false;
}

// The list's detached signature, fetched from beside it on the server; a
// body larger than any signature fails.
bool CUpdateCheck::FetchListSignature(std::string& signature)
{
    CHttpDownloader downloader;
    downloader.m_nMaxLength = kMaxListSignatureBytes;
    const bool bOpened = downloader.Open(m_settings.strBaseURL + L"updatelist.xml.sig");
    CTransferStopScope stopScope(m_link, downloader.GetStopEvent());
    if (!bOpened) return false;
    CRunFile file(m_settings.strStagingFolder, L".xml.sig");
    return downloader.DownloadToFile(file.GetPath(), nullptr, nullptr) && file.Read(kMaxListSignatureBytes, signature);
}

CheckOutcome CUpdateCheck::ReadList(const std::string& list, CheckResult& result)
{
    ListTerms terms;
    try {
        if (!LoadUpdateListText(list, result.strVersion, result.features, result.root, &terms)) {
            LogLine(L"check: the list cannot be read");
            return CheckListFailed;
        }
        if (!m_settings.listKeys.empty() && !IsListExpiryAcceptable(terms.strExpires, TodayAsDate())) {
            LogLine(L"check: the list has expired or names no valid expiry: " + terms.strExpires);
            return CheckListFailed;
        }
        return DecideOffer(result, terms) ? CheckUpdateOffered : CheckNoUpdate;
    } catch (const std::bad_alloc&) {
        // A list that the memory left cannot hold is a list that cannot be read.
        LogLine(L"check: the list does not fit the memory left");
        return CheckListFailed;
    }
}

bool CUpdateCheck::DecideOffer(CheckResult& result, const ListTerms& terms)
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
    if (m_nDepth == CheckForAnswer) return bNewer && nVerdict == OfferOpen && HasItemToUpdate(result.root, strInstallFolder);
    PruneInstalledItemsIn(result.root, strInstallFolder);
    if (!bNewer || result.root.GetSubItemCount() == 0) return false;
    if (nVerdict == OfferNeedsNewerWindows) {
        WindowsVersion needed;
        ParseWindowsVersion(terms.strMinWindows, needed);
        result.strNeedsWindows = WindowsVersionText(needed);
    }
    return nVerdict == OfferOpen;
}
