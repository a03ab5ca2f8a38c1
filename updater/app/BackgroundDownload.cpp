#include "BackgroundDownload.h"
#include "DiagnosticLog.h"
#include "PendingUpdate.h"
#include "Settings.h"
#include "StagingDownload.h"
#include "UpdateCheck.h"

namespace {
// The processor, the disk and the memory go to Quillora first. A system
// without the background mode refuses it as an unknown class (error 87):
// then at least the processor does, through the class every system knows,
// and the log says so once. Only a refusal of that class too is a failure.
void EnterBackgroundMode()
{
    if (SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN)) return;
    const DWORD dwBackgroundError = GetLastError();
    if (!SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS)) {
        LogFailure(L"download: lowering the priority", L"SetPriorityClass", GetLastError());
        return;
    }
    CString strNote;
    strNote.Format(L"download: below-normal priority (the background mode is refused here: SetPriorityClass "
                   L"error %lu)",
                   dwBackgroundError);
    LogLine(strNote);
}

BackgroundDownloadAnswer AnswerOfCheck(CheckOutcome nOutcome)
{
    return nOutcome == CheckNoUpdate || nOutcome == CheckTurnedOff ? BackgroundNothingToDo : BackgroundFailed;
}
}

BackgroundDownloadAnswer RunBackgroundDownload(ICheckObserver& checkObserver, IDownloadObserver& downloadObserver)
{
    EnterBackgroundMode();
    // Nobody stops this run: the link only carries the transfers' stop events.
    CWorkerLink link;
    link.CheckIn();

    CheckResult result;
    CUpdateCheck(link, CheckSettings::ForSilentRun(), CheckForDownload).Run(checkObserver, result);
    if (result.nOutcome != CheckUpdateOffered) return AnswerOfCheck(result.nOutcome);

    DownloadSettings settings = DownloadSettings::FromInstallation();
    settings.bListSigned = result.bListSigned;
    settings.strBaseURL = result.strFilesBaseURL;
    if (!CStagingDownload(link, settings).Run(result.root, downloadObserver)) {
        LogLine(L"download: a file could not be downloaded; nothing is pending");
        return BackgroundFailed;
    }
    if (!RecordPendingUpdate(result.root, result.strVersion, result.removals)) return BackgroundFailed;
    return BackgroundUpdatePending;
}
