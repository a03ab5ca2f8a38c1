// Who is at the other end of the service's pipe: the user's SID and whether
// the caller holds administrator rights now (an elevated token), and the
// decisions the service bases on it.
#pragma once
#include <windows.h>
#include <string>

struct CallerIdentity {
    std::wstring strSid;          // the user's SID in its text form; empty: not known
    bool bAdministrator = false;  // a member of the administrators now (not merely able to elevate)
};

// A job may be cancelled by the user who asked for it and by an
// administrator; a caller whose user is not known (or anonymous) may cancel
// nothing.
bool MayCancelJob(const CallerIdentity& owner, const CallerIdentity& caller);

// The caller of a pipe from which a request has been read, through its
// impersonation token; an empty SID (and a log line) when it cannot be told.
CallerIdentity IdentifyPipeClient(HANDLE hPipe);

// The user of a process (the SID only), for the bounds on connections
// held at once; empty, with the failed call and its error, when it cannot be
// told (the caller logs it: a client may make it fail at every connection).
std::wstring ProcessUserSid(DWORD dwProcessId, const wchar_t*& pszCall, DWORD& dwError);
