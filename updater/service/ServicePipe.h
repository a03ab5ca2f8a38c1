// The update service's pipe: an instance is always left listening (up to
// kServicePipeInstances at once), each connection served by a thread of its
// own, so that a client that sends nothing, garbage or too much gets its
// refusal while others are served. One process and one user hold only a few
// connections at once: silent clients deny only themselves. One job runs at
// a time; status and cancel are answered while it runs. A client that goes
// away cancels its request (an install always runs to its end).
#pragma once
#include "CallerIdentity.h"
#include "ServiceJobs.h"
#include <windows.h>
#include <functional>
#include <string>

const int kServicePipeInstances = 32;
// Connections held at once by one client process, and by all of one user's.
// A client that holds its job's connection and asks one question after
// another needs three: the one it just closed may not be given back yet.
const int kServicePipePerProcess = 4;
const int kServicePipePerUser = 8;
// A connection that has not sent its request by then is refused.
const DWORD kServiceRequestMs = 3000;
// Nobody has asked for so long and nothing runs: the service ends.
const DWORD kServiceIdleMs = 60000;

// What the pipe's server takes from outside it. The service uses the
// defaults; a test serves a pipe of its own name with callers and jobs it
// makes up.
struct PipeServerParts {
    std::wstring strPipeName;   // empty: the update service's
    std::function<CallerIdentity(HANDLE hPipe)> identify = IdentifyPipeClient;
    std::function<JobAnswer(PipeKind nVerb, CWorkerLink& link, IJobReport& report)> runJob = CServiceJobs::Run;
};

// Serves until hStop is set or the service has been idle; false (and a log
// line) when the pipe could not be made, e.g. another process holds its name.
bool ServeUpdatePipe(CServiceJobs& jobs, HANDLE hStop, const PipeServerParts& parts = PipeServerParts());
