// "/download": the wizard's check and download and its finish page's record,
// without any window and without prompts, so that an update is staged while
// Quillora runs and put in place by "/install" at its next exit.
#pragma once

enum BackgroundDownloadAnswer {
    BackgroundNothingToDo = 0,    // no newer version, or nothing of it to fetch
    BackgroundUpdatePending = 1,  // an update waits for "/install"
    BackgroundFailed = 2,         // the check or the download failed; nothing recorded
};

// Runs on the calling thread until done; there is no time limit. The
// install folder's staging folder must not be in use (see CSingleWizard).
BackgroundDownloadAnswer RunBackgroundDownload();
