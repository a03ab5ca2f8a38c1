// What the update service does for a verb: the check, the download and the
// install of the other runs, for this install folder only, with the settings
// and the machine policy the service reads itself. One job at a time.
#pragma once
#include "AfxString.h"
#include "AfxWorkerLink.h"
#include "CallerIdentity.h"
#include "PipeMessage.h"
#include <mutex>
#include <vector>

// Told as a job goes, from its threads.
class IJobReport {
public:
    virtual ~IJobReport() = default;
    virtual void Progress(PipePhase nPhase, int nFilePercent, int nTotalPercent, const CString& strFile) = 0;
};

struct JobAnswer {
    uint8_t nOutcome = 0;
    CString strText;
};

// The keys a list must be signed with for the service: the policy's, else
// the build's. The settings' key is not among them, and none means that the
// service acts on no list at all.
std::vector<CString> ServiceListKeys();

class CServiceJobs {
public:
    // Takes the one job's place for the verb, for owner (who may cancel it);
    // false and why when it is taken or the verb cannot be served here.
    bool Claim(PipeKind nVerb, const CallerIdentity& owner, PipeRefusalCode& nRefusal);
    // Gives the place back once the job's worker has ended.
    void Release();

    // The running job's phase and progress, as a PipeState message.
    PipeMessage State();
    void SetProgress(PipePhase nPhase, int nFilePercent, int nTotalPercent, const CString& strFile);

    // Asks the running job to stop (its connection's watch does it), when
    // the caller may: the user who asked for it, or an administrator.
    enum class Cancel { Asked, NothingRuns, NotTheCallers };
    Cancel RequestCancel(const CallerIdentity& caller);
    // The event that RequestCancel sets, for the running job's connection.
    HANDLE CancelEvent();

    // Runs the job of nVerb on the calling thread. Stops early once the link
    // is abandoned (a check or a download; an install always runs to its end).
    static JobAnswer Run(PipeKind nVerb, CWorkerLink& link, IJobReport& report);

private:
    std::mutex m_mutex;
    bool m_bBusy = false;
    PipeKind m_nVerb = PipeStatus;
    CallerIdentity m_owner;
    PipePhase m_nPhase = PipeIdle;
    int m_nFilePercent = 0;
    int m_nTotalPercent = 0;
    CString m_strFile;
    CHandle m_hCancel{ CreateEventW(nullptr, TRUE, FALSE, nullptr) };
};

// Outcomes of the download job's answer (as "/download" answers).
enum ServiceDownloadOutcome : uint8_t {
    ServiceNothingToDo = 0,
    ServiceUpdatePending = 1,
    ServiceDownloadFailed = 2,
};
