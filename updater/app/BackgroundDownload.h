// "/download": the wizard's check and download and its finish page's record,
// without any window and without prompts, so that an update is staged while
// Quillora runs and put in place by "/install" at its next exit.
#pragma once
#include "StagingDownload.h"
#include "UpdateCheck.h"

enum BackgroundDownloadAnswer {
    BackgroundNothingToDo = 0,    // no newer version, or nothing of it to fetch
    BackgroundUpdatePending = 1,  // an update waits for "/install"
    BackgroundFailed = 2,         // the check or the download failed; nothing recorded
};

// Runs on the calling thread until done; there is no time limit. The
// install folder's staging folder must not be in use (see CSingleWizard).
// The observers are told as the check and the download go (the download's
// from its lanes' threads).
BackgroundDownloadAnswer RunBackgroundDownload(ICheckObserver& checkObserver, IDownloadObserver& downloadObserver);
