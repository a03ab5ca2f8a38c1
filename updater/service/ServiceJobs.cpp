/*
 * Does the work behind the service's verbs and keeps the state of the one job that may run at a
 * time. A job takes its place with Claim, does its work in Run and gives the place back with
 * Release; in between, State and RequestCancel may be called from other threads, with a mutex
 * guarding what they share. Run is static and leaves that state alone: it reports through
 * IJobReport and returns a JobAnswer. Two small observers translate the callbacks of the check and
 * the download into such reports.
 */
#include "ServiceJobs.h"
#include "DeferredInstall.h"
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include "ListKeys.h"
#include "PendingUpdate.h"
#include "ServiceAccess.h"
#include "ServiceClient.h"
#include "Settings.h"
#include "TrustedListKeys.h"
#include "StagingDownload.h"
#include "UpdateCheck.h"
#include "UpdatePolicy.h"

namespace {
class CCheckReport : public ICheckObserver {
public:
    explicit CCheckReport(IJobReport& report) : m_report(report) {}
    void OnDownloadingList() override { m_report.Progress(PipeChecking, 0, 0, CString()); }
    void OnListProgress(int nBytesSoFar, DWORD dwTotalLength) override
    {
        // Computed in floating point, because 100 times the byte count would overflow an int from
        // about 21 MB on. 300 of 1200 bytes give 25; an unknown length, 0, gives 0 instead of a
        // division by zero.
        const int nPercent = dwTotalLength ? static_cast<int>(100.0 * nBytesSoFar / dwTotalLength) : 0;
        // Reports only a changed percentage, so many small reads do not become as many messages.
        // m_nShown starts at 0, which OnDownloadingList has already reported.
        if (nPercent == m_nShown) return;
        m_nShown = nPercent;
        m_report.Progress(PipeChecking, nPercent, 0, CString());
    }

private:
    IJobReport& m_report;
    int m_nShown = 0;
};

class CDownloadReport : public IDownloadObserver {
public:
    explicit CDownloadReport(IJobReport& report) : m_report(report) {}
    void OnFileStarted(const CString& strRelative) override
    {
        m_strFile = strRelative;
        // Repeats the last known total, so the overall progress does not drop to 0 when a new file
        // starts. The name is kept because OnProgress does not bring it.
        m_report.Progress(PipeDownloading, 0, m_nTotal, m_strFile);
    }
    void OnProgress(int nFilePercent, int nTotalPercent) override
    {
        m_nTotal = nTotalPercent;
        m_report.Progress(PipeDownloading, nFilePercent, nTotalPercent, m_strFile);
    }

private:
    IJobReport& m_report;
    CString m_strFile;
    int m_nTotal = 0;
};

CheckSettings ServiceCheckSettings()
{
    // The kept rotation counts here as in any run: a key it retired must
    // never verify a list for the service.
    return CheckSettings::ForSilentRun(IgnoreListKeySetting);
}

JobAnswer RunCheck(CWorkerLink& link, IJobReport& report)
{
    CCheckReport observer(report);
    CheckResult result;
    CUpdateCheck(link, ServiceCheckSettings(), CheckForAnswer).Run(observer, result);
    JobAnswer answer;
    answer.nOutcome = static_cast<uint8_t>(result.nOutcome);
    answer.strText = result.strVersion;
    // The version is the first line and each feature adds one: version 1.4 with features A and B
    // gives "1.4\nA\nB".
    for (const CString& strFeature : result.features) answer.strText += L"\n" + strFeature;
    CString strLine;
    strLine.Format(L"service: check answers %u", answer.nOutcome);
    LogLine(strLine);
    return answer;
}

JobAnswer DownloadAnswer(ServiceDownloadOutcome nOutcome, const wchar_t* pszWhy)
{
    CString strLine;
    strLine.Format(L"service: download answers %u: %s", nOutcome, pszWhy);
    LogLine(strLine);
    JobAnswer answer;
    answer.nOutcome = nOutcome;
    return answer;
}

JobAnswer RunDownload(CWorkerLink& link, IJobReport& report)
{
    // Comes before the staging folder is emptied, so a waiting update is answered for without its
    // folder being touched. The answer's text stays empty here, unlike the one at the end, which
    // holds the version.
    if (!ReadSetting(L"update-cache", L"").IsEmpty())
        return DownloadAnswer(ServiceUpdatePending, L"an earlier update already waits for the install");
    // A fresh staging folder that only the system and administrators can
    // change: nothing a user put there is ever installed. The last update's
    // rollback set, which the service's own install left, stays.
    const CString strStaging = GetUpdateFolder();
    DeleteFolderTreeExcept(strStaging, GetRollbackSetFolder());
    MakeRealFolder(strStaging);
    // The folder is closed before the first file is fetched, so what is downloaded into it
    // inherits the closed list. If that fails, nothing is fetched.
    if (!ProtectForService(strStaging, false))
        return DownloadAnswer(ServiceDownloadFailed, L"the staging folder cannot be closed to users");

    CCheckReport checkObserver(report);
    CheckResult result;
    // The download makes its own check and takes nothing over from an earlier PipeCheck job.
    CUpdateCheck(link, ServiceCheckSettings(), CheckForDownload).Run(checkObserver, result);
    if (result.nOutcome == CheckNoUpdate || result.nOutcome == CheckTurnedOff)
        return DownloadAnswer(ServiceNothingToDo, L"nothing to download");
    if (result.nOutcome != CheckUpdateOffered) return DownloadAnswer(ServiceDownloadFailed, L"the check failed");
    if (!link.IsAttached()) return DownloadAnswer(ServiceDownloadFailed, L"cancelled");

    DownloadSettings settings = DownloadSettings::FromInstallation();
    settings.bListSigned = result.bListSigned;
    CDownloadReport downloadObserver(report);
    if (!CStagingDownload(link, settings).Run(result.root, downloadObserver))
        return DownloadAnswer(ServiceDownloadFailed, L"a file could not be downloaded, or the request was cancelled");
    if (!link.IsAttached()) return DownloadAnswer(ServiceDownloadFailed, L"cancelled");
    // Recorded last, once the whole download has succeeded: a failed or cancelled one returns
    // above and leaves no record of an update to install.
    if (!RecordPendingUpdate(result.root, result.strVersion, result.removals))
        return DownloadAnswer(ServiceDownloadFailed, L"the update could not be recorded");
    JobAnswer answer = DownloadAnswer(ServiceUpdatePending, L"an update waits for the install");
    answer.strText = result.strVersion;
    return answer;
}

// Takes no link, so unlike the other two jobs it has no point at which it looks for a cancel.
// RunInstallForService fills the answer's text.
JobAnswer RunInstall(IJobReport& report)
{
    report.Progress(PipeInstalling, 0, 0, CString());
    JobAnswer answer;
    answer.nOutcome = static_cast<uint8_t>(RunInstallForService(answer.strText));
    CString strLine;
    strLine.Format(L"service: install answers %u", answer.nOutcome);
    LogLine(strLine);
    return answer;
}
}

std::vector<CString> ServiceListKeys()
{
    return ListKeyTexts(GetInstallationListKeys(IgnoreListKeySetting));
}

bool CServiceJobs::Claim(PipeKind nVerb, const CallerIdentity& owner, PipeRefusalCode& nRefusal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested before the verb's own conditions, and each refusal returns before a member is
    // changed, so the running job's owner and progress stay as they are.
    if (m_bBusy) {
        nRefusal = RefusedBusy;
        return false;
    }
    if (nVerb != PipeInstall) {
        // A standard user must never make a system process act on a list
        // of their choosing: only a signed list is ever taken.
        if (GetUpdatePolicy().bDisableUpdates || GetUpdatePolicy().bListKeyUnusable) {
            nRefusal = RefusedUpdatesOff;
            return false;
        }
        if (ServiceListKeys().empty()) {
            nRefusal = RefusedNoTrustedKey;
            return false;
        }
    }
    m_bBusy = true;
    m_nVerb = nVerb;
    m_owner = owner;
    m_nPhase = nVerb == PipeInstall ? PipeInstalling : PipeChecking;
    m_nFilePercent = m_nTotalPercent = 0;
    m_strFile.Empty();
    // The event is a manual-reset one, so a cancel meant for the last job would otherwise stop
    // this one at its start. RequestCancel takes the same mutex and cannot set it between the
    // claim and this reset.
    ResetEvent(m_hCancel);
    return true;
}

// Percentages and file name are left as they are; the next Claim clears them. Until then State
// sends them along with PipeIdle.
void CServiceJobs::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bBusy = false;
    m_nPhase = PipeIdle;
}

PipeMessage CServiceJobs::State()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return MakePipeProgress(PipeState, m_bBusy ? m_nPhase : PipeIdle, m_nFilePercent, m_nTotalPercent,
                            StringToPipeText(m_strFile));
}

void CServiceJobs::SetProgress(PipePhase nPhase, int nFilePercent, int nTotalPercent, const CString& strFile)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nPhase = nPhase;
    m_nFilePercent = nFilePercent;
    m_nTotalPercent = nTotalPercent;
    m_strFile = strFile;
}

CServiceJobs::Cancel CServiceJobs::RequestCancel(const CallerIdentity& caller)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bBusy) return Cancel::NothingRuns;
    if (!MayCancelJob(m_owner, caller)) return Cancel::NotTheCallers;
    // Only signals. The job keeps its place until Release, so a Claim made right after a cancel
    // may still be refused as busy.
    SetEvent(m_hCancel);
    return Cancel::Asked;
}

// The handle stays the object's own and is the same one for each job, so the caller must not close
// it.
HANDLE CServiceJobs::CancelEvent()
{
    return m_hCancel;
}

JobAnswer CServiceJobs::Run(PipeKind nVerb, CWorkerLink& link, IJobReport& report)
{
    CString strLink;
    if (FindLinkAtServiceFiles(strLink)) {
        // A system process never reads, writes or protects what a user's
        // link points to.
        LogLine(L"service: " + strLink + L" is a link to another place: the service does nothing");
        JobAnswer answer;
        // Each verb has its own set of outcomes, so the failure is given in the terms of the verb
        // that was asked.
        answer.nOutcome = static_cast<uint8_t>(nVerb == PipeCheck ? CheckListFailed
                                               : nVerb == PipeDownload ? ServiceDownloadFailed : InstallExitPending);
        return answer;
    }
    switch (nVerb) {
    case PipeCheck: return RunCheck(link, report);
    case PipeDownload: return RunDownload(link, report);
    // Anything but a check or a download runs the install, so a new verb needs its own case here.
    default: return RunInstall(report);
    }
}
