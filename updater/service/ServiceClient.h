// The client's side of the update service: finds the service (starting it
// when it is registered and stopped), sends one verb and reads the service's
// progress and its answer. Used by the wizard and by the runs without a
// window; every step that fails names its call in the diagnostic log.
#pragma once
#include "AfxString.h"
#include "PipeMessage.h"
#include <windows.h>

enum class ServiceReach {
    Answered,        // the service answered (or refused: see the message's kind)
    NotRegistered,   // no service of this name on this machine
    Unreachable,     // registered, but not started, or its pipe not answering
    PipeHeld,        // another process serves the pipe's name (the service could not take it)
    Broken,          // the connection broke, or the service sent what is not a message
    Stopped,         // the caller's stop event ended the wait (the request is cancelled)
};

// Told as the service reports its progress (on the caller's thread).
class IServiceProgress {
public:
    virtual ~IServiceProgress() = default;
    virtual void OnServiceProgress(PipePhase nPhase, int nFilePercent, int nTotalPercent, const CString& strFile) {}
};

// The service is registered with the service manager.
bool IsUpdateServiceRegistered();

// Sends nVerb and waits for the answer, without a time limit while progress
// comes (a download takes as long as it takes); a service silent for
// dwSilentMs breaks the request. hStop (may be null) ends the wait: the
// connection is closed, which cancels the request. The answer (PipeAnswer or
// PipeRefusal) is in answer. With PipeHeld, *pdwPipeHolder (when given) is the
// process that holds the pipe's name.
ServiceReach AskUpdateService(PipeKind nVerb, IServiceProgress& progress, PipeMessage& answer, HANDLE hStop,
                              DWORD dwSilentMs, DWORD* pdwPipeHolder = nullptr);

// A text of the pipe as the framework's string.
CString PipeTextToString(const std::u16string& text);
std::u16string StringToPipeText(const CString& str);
// For the log: "refused (busy)", "answered 1".
CString DescribeServiceAnswer(const PipeMessage& answer);
// For a run's last line: the answer as above, or "no answer", or "the pipe
// is held by process 296, not by the update service".
CString DescribeServiceReach(ServiceReach reach, const PipeMessage& answer, DWORD dwPipeHolder);
