// The end of a run that meets an exception nobody handles, on any of its
// threads: a fault the system raises (an access violation, say) or a C++
// exception that no code catches. The log says what and where, and the run
// ends at once with the failure code of its kind, never with an answer it
// did not reach. Nothing is tidied on the way out (no destructor runs):
// what the run leaves half done, an installation's journal above all, is
// for the next run to finish or undo.
#pragma once
#include "AfxString.h"

// From here on, for the whole process. strRun names the run in the log
// ("/download").
void EndRunOnCrash(const CString& strRun, UINT nExitCode);
