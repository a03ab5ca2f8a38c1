#include "BackgroundDownload.h"
#include "DiagnosticLog.h"
#include "PendingUpdate.h"
#include "Settings.h"
#include "StagingDownload.h"
#include "UpdateCheck.h"

namespace {
// The processor, the disk and the memory go to Quillora first. Where the
// system has no background mode, at least the processor does.
void EnterBackgroundMode()
{
    if (SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN)) return;
    LogFailure(L"download: entering background mode", L"SetPriorityClass", GetLastError());
    if (!SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS))
        LogFailure(L"download: lowering the priority", L"SetPriorityClass", GetLastError());
}

BackgroundDownloadAnswer AnswerOfCheck(CheckOutcome nOutcome)
{
    return nOutcome == CheckNoUpdate || nOutcome == CheckTurnedOff ? BackgroundNothingToDo : BackgroundFailed;
}
}

BackgroundDownloadAnswer RunBackgroundDownload()
{
    EnterBackgroundMode();
    // Nobody stops this run: the link only carries the transfers' stop events.
    CWorkerLink link;
    link.CheckIn();

    ICheckObserver quietCheck;
    CheckResult result;
    CUpdateCheck(link, CheckSettings::ForSilentRun(), CheckForDownload).Run(quietCheck, result);
    if (result.nOutcome != CheckUpdateOffered) return AnswerOfCheck(result.nOutcome);

    IDownloadObserver quietDownload;
    DownloadSettings settings = DownloadSettings::FromInstallation();
    settings.bListSigned = result.bListSigned;
    if (!CStagingDownload(link, settings).Run(result.root, quietDownload)) {
        LogLine(L"download: a file could not be downloaded; nothing is pending");
        return BackgroundFailed;
    }
    if (!RecordPendingUpdate(result.root, result.strVersion, result.removals)) return BackgroundFailed;
    return BackgroundUpdatePending;
}
