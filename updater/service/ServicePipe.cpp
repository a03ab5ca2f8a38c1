#include "ServicePipe.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "ServiceAccess.h"
#include "ServiceClient.h"
#include "ServiceNames.h"
#include <atomic>
#include <memory>
#include <vector>

namespace {
const DWORD kWriteMs = 5000;
const DWORD kGoodbyeMs = 2000;

// What the instances share with the thread that watches for idleness.
struct PipeShared {
    CServiceJobs* pJobs = nullptr;
    HANDLE hStop = nullptr;       // the service's stop, or idleness
    std::atomic<int> nServing{ 0 };
    std::atomic<DWORD> dwLastActivity{ GetTickCount() };
};

enum class IoEnd { Done, TimedOut, Stopped, Failed };

// Waits for an overlapped call begun with bStarted; a time-out or the stop
// cancels it.
IoEnd FinishIo(HANDLE hPipe, OVERLAPPED& ov, BOOL bStarted, HANDLE hStop, DWORD dwMs, DWORD& dwBytes)
{
    if (!bStarted) {
        const DWORD dwError = GetLastError();
        if (dwError == ERROR_MORE_DATA) {
            dwBytes = kMaxPipeMessage + 1;
            return IoEnd::Done;
        }
        if (dwError != ERROR_IO_PENDING) return IoEnd::Failed;
    }
    HANDLE handles[2] = { ov.hEvent, hStop };
    const DWORD dwWait = WaitForMultipleObjects(2, handles, FALSE, dwMs);
    if (dwWait != WAIT_OBJECT_0) {
        CancelIo(hPipe);
        GetOverlappedResult(hPipe, &ov, &dwBytes, TRUE);
        return dwWait == WAIT_TIMEOUT ? IoEnd::TimedOut : IoEnd::Stopped;
    }
    if (!GetOverlappedResult(hPipe, &ov, &dwBytes, FALSE)) {
        // More than a message may hold: the reader refuses it by its size.
        if (GetLastError() == ERROR_MORE_DATA) {
            dwBytes = kMaxPipeMessage + 1;
            return IoEnd::Done;
        }
        return IoEnd::Failed;
    }
    return IoEnd::Done;
}

class CConnection : public IJobReport {
public:
    CConnection(HANDLE hPipe, PipeShared& shared) : m_hPipe(hPipe), m_shared(shared) {}

    void Serve();
    void Progress(PipePhase nPhase, int nFilePercent, int nTotalPercent, const CString& strFile) override
    {
        m_shared.pJobs->SetProgress(nPhase, nFilePercent, nTotalPercent, strFile);
        Write(MakePipeProgress(PipeProgress, nPhase, nFilePercent, nTotalPercent, StringToPipeText(strFile)));
    }

private:
    bool Write(const PipeMessage& message);
    void Refuse(PipeRefusalCode nRefusal, const wchar_t* pszWhy);
    void RunJob(PipeKind nVerb);
    void WaitForGoodbye();

    HANDLE m_hPipe;
    PipeShared& m_shared;
    std::mutex m_writeMutex;
    bool m_bGone = false;   // under m_writeMutex
    CHandle m_hWriteEvent{ CreateEventW(nullptr, TRUE, FALSE, nullptr) };
};

bool CConnection::Write(const PipeMessage& message)
{
    std::lock_guard<std::mutex> lock(m_writeMutex);
    if (m_bGone) return false;
    const std::vector<uint8_t> bytes = WritePipeMessage(message);
    OVERLAPPED ov = {};
    ov.hEvent = m_hWriteEvent;
    ResetEvent(m_hWriteEvent);
    DWORD dwBytes = 0;
    // A client that does not read is cut off after a while.
    const IoEnd end = FinishIo(m_hPipe, ov, WriteFile(m_hPipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &ov),
                               m_shared.hStop, kWriteMs, dwBytes);
    if (end == IoEnd::Done) return true;
    m_bGone = true;
    return false;
}

void CConnection::Refuse(PipeRefusalCode nRefusal, const wchar_t* pszWhy)
{
    LogLine(CString(L"service: a request refused: ") + pszWhy);
    Write(MakePipeRefusal(nRefusal));
}

// After the last message: the client closes its end once it has read it.
void CConnection::WaitForGoodbye()
{
    uint8_t buffer[16];
    CHandle hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov = {};
    ov.hEvent = hEvent;
    DWORD dwBytes = 0;
    FinishIo(m_hPipe, ov, ReadFile(m_hPipe, buffer, sizeof(buffer), nullptr, &ov), m_shared.hStop, kGoodbyeMs, dwBytes);
}

void CConnection::Serve()
{
    std::vector<uint8_t> buffer(kMaxPipeMessage + 1);
    CHandle hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov = {};
    ov.hEvent = hEvent;
    DWORD dwBytes = 0;
    const IoEnd end = FinishIo(m_hPipe, ov, ReadFile(m_hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov),
                               m_shared.hStop, kServiceRequestMs, dwBytes);
    if (end == IoEnd::Stopped || end == IoEnd::Failed) return;
    if (end == IoEnd::TimedOut) {
        Refuse(RefusedSilent, L"no request in time");
        return;
    }
    PipeMessage request;
    if (ReadPipeMessage(buffer.data(), dwBytes, request) != PipeRead::Complete) {
        Refuse(RefusedMalformed, dwBytes > kMaxPipeMessage ? L"too long" : L"not a message");
        return;
    }
    PipeRefusalCode nRefusal = RefusedMalformed;
    if (!AcceptPipeRequest(request, nRefusal)) {
        Refuse(nRefusal, nRefusal == RefusedPayload ? L"a request carries nothing but its verb" : L"not a verb");
        return;
    }
    const PipeKind nVerb = static_cast<PipeKind>(request.nKind);
    if (nVerb == PipeStatus) {
        Write(m_shared.pJobs->State());
    } else if (nVerb == PipeCancel) {
        if (m_shared.pJobs->RequestCancel()) {
            LogLine(L"service: the running request is cancelled");
            Write(MakePipeAnswer(0, u""));
        } else {
            Refuse(RefusedNoJob, L"nothing runs to cancel");
        }
    } else {
        RunJob(nVerb);
    }
    WaitForGoodbye();
}

struct JobRun {
    CWorkerLink link;
    PipeKind nVerb = PipeCheck;
    CConnection* pConnection = nullptr;
    JobAnswer answer;
};

// The job's reports, only while its connection has not given it up.
class CLinkedReport : public IJobReport {
public:
    explicit CLinkedReport(JobRun& run) : m_run(run) {}
    void Progress(PipePhase nPhase, int nFilePercent, int nTotalPercent, const CString& strFile) override
    {
        m_run.link.IfAttached([&] { m_run.pConnection->Progress(nPhase, nFilePercent, nTotalPercent, strFile); });
    }

private:
    JobRun& m_run;
};

UINT JobProc(LPVOID pParam)
{
    JobRun& run = *static_cast<JobRun*>(pParam);
    run.link.CheckIn();
    CLinkedReport report(run);
    run.answer = CServiceJobs::Run(run.nVerb, run.link, report);
    return 0;
}

void CConnection::RunJob(PipeKind nVerb)
{
    PipeRefusalCode nRefusal = RefusedBusy;
    if (!m_shared.pJobs->Claim(nVerb, nRefusal)) {
        Refuse(nRefusal, nRefusal == RefusedBusy ? L"another request runs" :
                         nRefusal == RefusedNoTrustedKey ? L"no trusted list key (the build's or the policy's)" :
                                                           L"updates are turned off by the machine's policy");
        return;
    }
    static const wchar_t* const kVerbs[] = { L"", L"check", L"download", L"install" };
    LogLine(CString(L"service: request: ") + kVerbs[nVerb]);
    JobRun run;
    run.nVerb = nVerb;
    run.pConnection = this;
    CWinThread* pThread = nullptr;
    CHandle hWorker = StartWorkerThread(JobProc, &run, pThread);
    if (!hWorker) {
        LogFailure(L"service: starting the request's worker", L"AfxBeginThread", GetLastError());
        m_shared.pJobs->Release();
        return;
    }

    // While the job runs, a read waits for the client: it ends when the
    // client goes (or sends anything, which counts as a cancel).
    CHandle hWatch(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    uint8_t watchBuffer[kMaxPipeMessage];
    OVERLAPPED ov = {};
    ov.hEvent = hWatch;
    const BOOL bRead = ReadFile(m_hPipe, watchBuffer, sizeof(watchBuffer), nullptr, &ov);
    if (bRead || GetLastError() != ERROR_IO_PENDING) SetEvent(hWatch);
    bool bCancelled = false;
    for (;;) {
        HANDLE handles[4] = { hWorker, hWatch, m_shared.pJobs->CancelEvent(), m_shared.hStop };
        const DWORD dwWait = WaitForMultipleObjects(bCancelled ? 1 : 4, handles, FALSE, INFINITE);
        if (dwWait == WAIT_OBJECT_0) break;
        if (nVerb == PipeInstall) {
            // An install is one transaction: it runs to its end.
            if (dwWait == WAIT_OBJECT_0 + 1) ResetEvent(hWatch);
            if (dwWait == WAIT_OBJECT_0 + 2) ResetEvent(m_shared.pJobs->CancelEvent());
            if (dwWait == WAIT_OBJECT_0 + 3) WaitForSingleObject(hWorker, INFINITE);
            continue;
        }
        LogLine(dwWait == WAIT_OBJECT_0 + 1 ? L"service: the client went away or spoke: its request is cancelled"
                                            : L"service: the request is cancelled");
        bCancelled = true;
        run.link.Abandon(hWorker);
    }
    CancelIo(m_hPipe);
    DWORD dwBytes = 0;
    GetOverlappedResult(m_hPipe, &ov, &dwBytes, TRUE);
    m_shared.pJobs->Release();
    Write(MakePipeAnswer(run.answer.nOutcome, StringToPipeText(run.answer.strText)));
}

struct InstanceStart {
    HANDLE hPipe;
    PipeShared* pShared;
};

UINT InstanceProc(LPVOID pParam)
{
    const InstanceStart start = *static_cast<InstanceStart*>(pParam);
    delete static_cast<InstanceStart*>(pParam);
    PipeShared& shared = *start.pShared;
    CHandle hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (;;) {
        OVERLAPPED ov = {};
        ov.hEvent = hEvent;
        ResetEvent(hEvent);
        DWORD dwBytes = 0;
        BOOL bConnected = ConnectNamedPipe(start.hPipe, &ov);
        if (!bConnected && GetLastError() == ERROR_PIPE_CONNECTED) bConnected = TRUE;
        const IoEnd end = bConnected ? IoEnd::Done : FinishIo(start.hPipe, ov, FALSE, shared.hStop, INFINITE, dwBytes);
        if (end == IoEnd::Stopped) return 0;
        if (end == IoEnd::Failed) {
            LogFailure(L"service: waiting for a client", L"ConnectNamedPipe", GetLastError());
            if (WaitForSingleObject(shared.hStop, 100) == WAIT_OBJECT_0) return 0;
            DisconnectNamedPipe(start.hPipe);
            continue;
        }
        ++shared.nServing;
        CConnection(start.hPipe, shared).Serve();
        DisconnectNamedPipe(start.hPipe);
        shared.dwLastActivity = GetTickCount();
        --shared.nServing;
    }
}
}

bool ServeUpdatePipe(CServiceJobs& jobs, HANDLE hStop)
{
    CSecurityDescriptor descriptor(kServicePipeAccessText);
    SECURITY_ATTRIBUTES sa = { sizeof(sa), descriptor.Get(), FALSE };
    CHandle hEnd(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    PipeShared shared;
    shared.pJobs = &jobs;
    shared.hStop = hEnd;

    std::vector<CHandle> pipes;
    for (int i = 0; i < kServicePipeInstances; ++i) {
        // The first instance is ours alone: a name someone else holds is refused.
        const DWORD dwOpen = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
        CHandle hPipe(CreateNamedPipeW(kUpdateServicePipe, dwOpen,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                       kServicePipeInstances, kMaxPipeMessage, kMaxPipeMessage, 0, &sa));
        if (!hPipe) {
            LogFailure(L"service: making the pipe", L"CreateNamedPipeW", GetLastError());
            return false;
        }
        pipes.push_back(std::move(hPipe));
    }
    std::vector<CHandle> threads;
    for (CHandle& hPipe : pipes) {
        CWinThread* pThread = nullptr;
        auto* pStart = new InstanceStart{ hPipe.Get(), &shared };
        CHandle hThread = StartWorkerThread(InstanceProc, pStart, pThread);
        if (!hThread) {
            delete pStart;
            LogFailure(L"service: starting a pipe's thread", L"AfxBeginThread", GetLastError());
            continue;
        }
        threads.push_back(std::move(hThread));
    }
    LogLine(L"service: serving the pipe");
    while (WaitForSingleObject(hStop, 500) == WAIT_TIMEOUT) {
        if (shared.nServing == 0 && jobs.State().nCode == PipeIdle &&
            GetTickCount() - shared.dwLastActivity > kServiceIdleMs) {
            LogLine(L"service: nobody asked for a while: the service ends");
            break;
        }
    }
    SetEvent(hEnd);
    for (CHandle& hThread : threads) WaitForSingleObject(hThread, INFINITE);
    return true;
}
