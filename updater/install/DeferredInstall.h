// "Updater /install": puts a staged update in place once Quillora has exited.
#pragma once

// Name of the mutex that Quillora holds while it runs.
extern const wchar_t* const kQuilloraMutexName;

void RunDeferredInstall();
// Removes what a completed installation could not remove while it ran; does
// nothing while an installation runs or an update is pending.
void RemoveInstallLeftovers();
