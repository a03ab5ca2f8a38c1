// "Updater /install": puts a staged update in place once Quillora has exited.
#pragma once

// Name of the mutex that Quillora holds while it runs.
extern const wchar_t* const kQuilloraMutexName;

void RunDeferredInstall();
