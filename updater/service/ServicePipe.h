// The update service's pipe: a few instances, each served by a thread of
// its own, so that a client that sends nothing, garbage or too much gets its
// refusal while others are served. One job runs at a time; status and
// cancel are answered while it runs. A client that goes away cancels its
// request (an install always runs to its end).
#pragma once
#include "ServiceJobs.h"
#include <windows.h>

const int kServicePipeInstances = 4;
// A connection that has not sent its request by then is refused.
const DWORD kServiceRequestMs = 3000;
// Nobody has asked for so long and nothing runs: the service ends.
const DWORD kServiceIdleMs = 60000;

// Serves until hStop is set or the service has been idle; false (and a log
// line) when the pipe could not be made, e.g. another process holds its name.
bool ServeUpdatePipe(CServiceJobs& jobs, HANDLE hStop);
