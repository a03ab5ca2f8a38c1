/*
 * Serves requests over a message pipe with overlapped calls, one thread to each pipe instance.
 * ServeUpdatePipe makes the first instance; InstanceProc then loops through connect, ServeClient
 * and disconnect, and OnConnected adds an instance when none is left listening. A CConnection
 * reads one request, answers status and cancel itself, and gives a check, download or install to a
 * worker thread while its own thread watches the client, the cancel event and the stop. They share
 * one PipeShared on ServeUpdatePipe's stack, so that function must wait for the instance threads
 * before it returns.
 */
#include "ServicePipe.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "PipeAdmission.h"
#include "ServiceAccess.h"
#include "ServiceClient.h"
#include "ServiceNames.h"
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {
// For one message. It also bounds how long a client that does not read can hold up the job's
// worker, which writes the progress itself.
const DWORD kWriteMs = 5000;
const DWORD kGoodbyeMs = 2000;

// What the instances share with each other and with the thread that
// watches for idleness.
struct PipeShared {
    CServiceJobs* pJobs = nullptr;
    const PipeServerParts* pParts = nullptr;
    std::wstring strName;
    SECURITY_ATTRIBUTES* pSecurity = nullptr;
    // ServeUpdatePipe's own event, not the caller's: idleness can end the instances without
    // setting an event that belongs to the caller.
    HANDLE hStop = nullptr;       // the service's stop, or idleness
    // Connections past admission and being served; one that is dropped is not counted.
    std::atomic<int> nServing{ 0 };
    std::atomic<DWORD> dwLastActivity{ GetTickCount() };
    CPipeAdmission admission{ kServicePipePerProcess, kServicePipePerUser };
    // A client may make these happen at every connection: logged a few times a minute.
    CLogThrottle refusalLogs[16];
    CLogThrottle dropLog{ 10, 60000 };
    CLogThrottle goodbyeLog{ 10, 60000 };
    CLogThrottle whoLog{ 10, 60000 };

    // The instances and their threads; one is always left listening while
    // there may be more.
    std::mutex instanceMutex;
    // Both lists only grow, and entry n of one belongs to entry n of the other. An instance goes
    // back to listening after a client, so its handle and thread stay until the server ends.
    std::vector<CHandle> pipes;
    std::vector<CHandle> threads;
    // Instances without a client: raised by AddInstance and OnListening, lowered by OnConnected.
    int nListening = 0;
    bool bEnding = false;
};

// Declared early because the calls form a ring: AddInstance starts InstanceProc, which calls
// OnConnected, which calls AddInstance.
bool AddInstance(PipeShared& shared);

enum class IoEnd { Done, TimedOut, Stopped, Failed };

// Waits for an overlapped call begun with bStarted; a time-out or the stop
// cancels it.
IoEnd FinishIo(HANDLE hPipe, OVERLAPPED& ov, BOOL bStarted, HANDLE hStop, DWORD dwMs, DWORD& dwBytes)
{
    // The last error must still be that of the call that was begun, so callers start the call in
    // the argument itself or do nothing in between that could change it.
    if (!bStarted) {
        const DWORD dwError = GetLastError();
        if (dwError == ERROR_MORE_DATA) {
            // One more than the limit stands for any longer message. It is also the size of the
            // buffer in Answer, so the count never points past what was read.
            dwBytes = kMaxPipeMessage + 1;
            return IoEnd::Done;
        }
        if (dwError != ERROR_IO_PENDING) return IoEnd::Failed;
    }
    // When both are signalled the wait reports the lower index, so a call that has completed
    // counts as done even if the stop came at the same time.
    HANDLE handles[2] = { ov.hEvent, hStop };
    const DWORD dwWait = WaitForMultipleObjects(2, handles, FALSE, dwMs);
    if (dwWait != WAIT_OBJECT_0) {
        // CancelIo reaches only calls begun by this thread. A progress write that times out on the
        // worker therefore leaves the watching read of RunJob's thread alone.
        CancelIo(hPipe);
        // Waits until the cancelled call has really ended: until then the system may still write
        // to ov and the buffer, which are gone once the caller returns.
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
        // Stored before it is written, so the shared state does not wait for a slow client. The
        // result of Write is not used: a client that has gone is noticed by the watching read in
        // RunJob.
        m_shared.pJobs->SetProgress(nPhase, nFilePercent, nTotalPercent, strFile);
        Write(MakePipeProgress(PipeProgress, nPhase, nFilePercent, nTotalPercent, StringToPipeText(strFile)));
    }

private:
    bool Write(const PipeMessage& message);
    bool Refuse(PipeRefusalCode nRefusal, const wchar_t* pszWhy);
    bool Answer();
    bool RunJob(PipeKind nVerb);
    void WaitForGoodbye();

    HANDLE m_hPipe;
    PipeShared& m_shared;
    std::mutex m_writeMutex;
    // Set by the first write that fails, times out or is stopped. Later writes return at once;
    // otherwise each progress report could wait kWriteMs again.
    bool m_bGone = false;   // under m_writeMutex
    CHandle m_hWriteEvent{ CreateEventW(nullptr, TRUE, FALSE, nullptr) };
};

bool CConnection::Write(const PipeMessage& message)
{
    // Held for the whole write, since the worker's progress and the connection's own thread use
    // the same event and messages must go out one at a time.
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

bool CConnection::Refuse(PipeRefusalCode nRefusal, const wchar_t* pszWhy)
{
    unsigned nLeftOut = 0;
    // Each refusal code has its own throttle, so a flood of one kind does not hide another from
    // the log; the remainder keeps the index inside the array.
    if (m_shared.refusalLogs[nRefusal % 16].Due(GetTickCount(), nLeftOut)) {
        CString strLine = CString(L"service: a request refused: ") + pszWhy;
        if (nLeftOut > 0) {
            CString strMore;
            strMore.Format(L" (%u more such refusals were not logged)", nLeftOut);
            strLine += strMore;
        }
        LogLine(strLine);
    }
    return Write(MakePipeRefusal(nRefusal));
}

// After the last message the instance stays connected until the client
// closes its end: a disconnect throws away what it has not read yet. What
// it sends meanwhile (the rest of an oversize message) is read and dropped,
// for kGoodbyeMs in all.
void CConnection::WaitForGoodbye()
{
    uint8_t buffer[512];
    CHandle hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const DWORD dwStart = GetTickCount();
    for (;;) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 0x200, that is 512 ms.
        const DWORD dwSpent = GetTickCount() - dwStart;
        if (dwSpent >= kGoodbyeMs) break;
        OVERLAPPED ov = {};
        ov.hEvent = hEvent;
        ResetEvent(hEvent);
        DWORD dwBytes = 0;
        // Only what is left of the time is waited for: after 1500 ms of reading, the next read
        // gets 500 ms. A client that keeps sending cannot stretch the total.
        const IoEnd end = FinishIo(m_hPipe, ov, ReadFile(m_hPipe, buffer, sizeof(buffer), nullptr, &ov), m_shared.hStop,
                                   kGoodbyeMs - dwSpent, dwBytes);
        // Done also covers a message longer than this small buffer; its rest comes with the next
        // reads.
        if (end == IoEnd::Done) continue;
        if (end == IoEnd::Stopped) return;
        if (end == IoEnd::Failed) {
            const DWORD dwError = GetLastError();
            // These two errors are the normal end: the client has read its answer and closed its
            // side.
            if (dwError != ERROR_BROKEN_PIPE && dwError != ERROR_PIPE_NOT_CONNECTED)
                LogFailure(L"service: waiting for the client to close the pipe", L"ReadFile", dwError);
            return;
        }
        break;
    }
    unsigned nLeftOut = 0;
    if (m_shared.goodbyeLog.Due(GetTickCount(), nLeftOut))
        LogLine(L"service: a client kept the pipe open after its answer: it is disconnected");
}

void CConnection::Serve()
{
    if (Answer()) WaitForGoodbye();
}

// Reads the request and writes its answer, or a refusal; false when nothing
// went to the client (it went away, or the service stops).
bool CConnection::Answer()
{
    // The extra byte lets a message that is one too long arrive whole and still be seen as over
    // the limit.
    std::vector<uint8_t> buffer(kMaxPipeMessage + 1);
    CHandle hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov = {};
    ov.hEvent = hEvent;
    DWORD dwBytes = 0;
    const IoEnd end = FinishIo(m_hPipe, ov, ReadFile(m_hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov),
                               m_shared.hStop, kServiceRequestMs, dwBytes);
    // Nothing can be sent any more, so false also makes Serve skip the wait for the client to
    // close.
    if (end == IoEnd::Stopped || end == IoEnd::Failed) return false;
    if (end == IoEnd::TimedOut) return Refuse(RefusedSilent, L"no request in time");
    PipeMessage request;
    if (ReadPipeMessage(buffer.data(), dwBytes, request) != PipeRead::Complete)
        return Refuse(RefusedMalformed, dwBytes > kMaxPipeMessage ? L"too long" : L"not a message");
    PipeRefusalCode nRefusal = RefusedMalformed;
    if (!AcceptPipeRequest(request, nRefusal))
        return Refuse(nRefusal, nRefusal == RefusedPayload ? L"a request carries nothing but its verb" : L"not a verb");
    const PipeKind nVerb = static_cast<PipeKind>(request.nKind);
    if (nVerb == PipeStatus) return Write(m_shared.pJobs->State());
    if (nVerb == PipeCancel) {
        // The caller's identity goes along because the job may belong to someone else. The request
        // arrives on another connection than the job's; the thread in RunJob watches CancelEvent
        // for it.
        const CServiceJobs::Cancel cancel = m_shared.pJobs->RequestCancel(m_shared.pParts->identify(m_hPipe));
        if (cancel == CServiceJobs::Cancel::NothingRuns) return Refuse(RefusedNoJob, L"nothing runs to cancel");
        if (cancel == CServiceJobs::Cancel::NotTheCallers)
            return Refuse(RefusedNotYours, L"cancel of another user's request (only they or an administrator may)");
        LogLine(L"service: the running request is cancelled");
        return Write(MakePipeAnswer(0, u""));
    }
    return RunJob(nVerb);
}

// Shared by RunJob and its worker, and kept on RunJob's stack: RunJob may not return before the
// worker has ended. The answer needs no lock, as it is read only after that.
struct JobRun {
    CWorkerLink link;
    const PipeServerParts* pParts = nullptr;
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
    run.answer = run.pParts->runJob(run.nVerb, run.link, report);
    return 0;
}

bool CConnection::RunJob(PipeKind nVerb)
{
    PipeRefusalCode nRefusal = RefusedBusy;
    // A successful claim must be matched by one Release on each way out, including the one where
    // no worker starts; otherwise the jobs would stay claimed.
    if (!m_shared.pJobs->Claim(nVerb, m_shared.pParts->identify(m_hPipe), nRefusal)) {
        return Refuse(nRefusal, nRefusal == RefusedBusy ? L"another request runs" :
                                nRefusal == RefusedNoTrustedKey ? L"no trusted list key (the build's or the policy's)" :
                                                                  L"updates are turned off by the machine's policy");
    }
    // Indexed by the verb's own value, so the order must follow PipeKind. Status and cancel do not
    // get here: Answer has dealt with them.
    static const wchar_t* const kVerbs[] = { L"", L"check", L"download", L"install" };
    LogLine(CString(L"service: request: ") + kVerbs[nVerb]);
    JobRun run;
    run.nVerb = nVerb;
    run.pParts = m_shared.pParts;
    run.pConnection = this;
    CWinThread* pThread = nullptr;
    CHandle hWorker = StartWorkerThread(JobProc, &run, pThread);
    if (!hWorker) {
        LogFailure(L"service: starting the request's worker", L"AfxBeginThread", GetLastError());
        m_shared.pJobs->Release();
        return false;
    }

    // While the job runs, a read waits for the client: it ends when the
    // client goes (or sends anything, which counts as a cancel).
    CHandle hWatch(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    uint8_t watchBuffer[kMaxPipeMessage];
    OVERLAPPED ov = {};
    ov.hEvent = hWatch;
    // Begun on this thread, and so cancelled below by this thread's CancelIo. It runs beside the
    // worker's progress writes, which use another OVERLAPPED and event.
    const BOOL bRead = ReadFile(m_hPipe, watchBuffer, sizeof(watchBuffer), nullptr, &ov);
    // A read that fails at once does not signal its event, so it is set by hand and the loop
    // treats the client as gone.
    if (bRead || GetLastError() != ERROR_IO_PENDING) SetEvent(hWatch);
    bool bCancelled = false;
    for (;;) {
        HANDLE handles[4] = { hWorker, hWatch, m_shared.pJobs->CancelEvent(), m_shared.hStop };
        // The worker comes first, so a finished job wins over a cancel that arrives with it. After
        // a cancel only the worker is waited for: the other handles may stay signalled and would
        // make the loop spin.
        const DWORD dwWait = WaitForMultipleObjects(bCancelled ? 1 : 4, handles, FALSE, INFINITE);
        if (dwWait == WAIT_OBJECT_0) break;
        if (nVerb == PipeInstall) {
            // An install is one transaction: it runs to its end.
            if (dwWait == WAIT_OBJECT_0 + 1) ResetEvent(hWatch);
            // Left signalled, the event would end the next wait at once, again and again, until
            // the install is over.
            if (dwWait == WAIT_OBJECT_0 + 2) ResetEvent(m_shared.pJobs->CancelEvent());
            // The stop stays set and is not ours to reset, so the worker is waited for directly;
            // the next turn of the loop then finds it finished and leaves.
            if (dwWait == WAIT_OBJECT_0 + 3) WaitForSingleObject(hWorker, INFINITE);
            continue;
        }
        LogLine(dwWait == WAIT_OBJECT_0 + 1 ? L"service: the client went away or spoke: its request is cancelled"
                                            : L"service: the request is cancelled");
        bCancelled = true;
        // From here the worker's reports no longer reach this connection. The loop still goes on
        // until the worker has ended, because it uses run.
        run.link.Abandon(hWorker);
    }
    CancelIo(m_hPipe);
    DWORD dwBytes = 0;
    // The cancelled read must be over before ov and watchBuffer leave the stack.
    GetOverlappedResult(m_hPipe, &ov, &dwBytes, TRUE);
    // Released before the answer is written: a client that sends its next request as soon as it
    // has the answer is not refused because of this job.
    m_shared.pJobs->Release();
    return Write(MakePipeAnswer(run.answer.nOutcome, StringToPipeText(run.answer.strText)));
}

// One connection, within the bounds of its process and its user: one over
// them is dropped at once, without a word.
void ServeClient(HANDLE hPipe, PipeShared& shared)
{
    ULONG nProcess = 0;
    const wchar_t* pszCall = L"GetNamedPipeClientProcessId";
    DWORD dwError = ERROR_SUCCESS;
    std::wstring strUser;
    if (!GetNamedPipeClientProcessId(hPipe, &nProcess)) dwError = GetLastError();
    else strUser = ProcessUserSid(nProcess, pszCall, dwError);
    unsigned nLeftOut = 0;
    if (strUser.empty() && shared.whoLog.Due(GetTickCount(), nLeftOut)) {
        CString strWhat;
        strWhat.Format(L"service: whose process (%lu) connects: it counts as a user not known", nProcess);
        LogFailure(strWhat, pszCall, dwError);
    }
    // Admit and Leave must get the same process and user, or the counts would drift. An unknown
    // user is passed as an empty string and is still subject to the bounds.
    if (!shared.admission.Admit(nProcess, strUser)) {
        if (shared.dropLog.Due(GetTickCount(), nLeftOut)) {
            CString strLine;
            strLine.Format(L"service: process %lu, or its user, holds as many connections as it may: one more is "
                           L"dropped (%u more dropped since the last such line)", nProcess, nLeftOut);
            LogLine(strLine);
        }
        return;
    }
    ++shared.nServing;
    CConnection(hPipe, shared).Serve();
    --shared.nServing;
    shared.admission.Leave(nProcess, strUser);
}

// Made on the heap by AddInstance. The started thread copies and deletes it; AddInstance deletes
// it only if no thread started.
struct InstanceStart {
    HANDLE hPipe;
    PipeShared* pShared;
};

// A connection takes its instance out of listening: another is made while
// there is room, so that a new client always finds one.
void OnConnected(PipeShared& shared)
{
    std::lock_guard<std::mutex> lock(shared.instanceMutex);
    --shared.nListening;
    // With one instance listening, a client brings the count to 0 and a second instance is made.
    // When the first is free again two are listening, so the next client leaves 1 and nothing is
    // added.
    if (shared.nListening > 0 || shared.bEnding || static_cast<int>(shared.pipes.size()) >= kServicePipeInstances) return;
    AddInstance(shared);
}

void OnListening(PipeShared& shared)
{
    std::lock_guard<std::mutex> lock(shared.instanceMutex);
    ++shared.nListening;
}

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
        // A client may connect between the making of the instance and this call. That is reported
        // as an error although the connection is good.
        if (!bConnected && GetLastError() == ERROR_PIPE_CONNECTED) bConnected = TRUE;
        const IoEnd end = bConnected ? IoEnd::Done : FinishIo(start.hPipe, ov, FALSE, shared.hStop, INFINITE, dwBytes);
        if (end == IoEnd::Stopped) return 0;
        if (end == IoEnd::Failed) {
            LogFailure(L"service: waiting for a client", L"ConnectNamedPipe", GetLastError());
            // The pause keeps a lasting failure from spinning the thread and filling the log. The
            // disconnect then clears an end left by a client that has already gone, so that the
            // next ConnectNamedPipe can wait again. The count of listening instances is not
            // touched, as OnConnected was not called.
            if (WaitForSingleObject(shared.hStop, 100) == WAIT_OBJECT_0) return 0;
            DisconnectNamedPipe(start.hPipe);
            continue;
        }
        OnConnected(shared);
        ServeClient(start.hPipe, shared);
        DisconnectNamedPipe(start.hPipe);
        shared.dwLastActivity = GetTickCount();
        OnListening(shared);
    }
}

// Under instanceMutex. The first instance is ours alone: a name another
// process holds is refused.
bool AddInstance(PipeShared& shared)
{
    // The list does not shrink, so this holds only for the instance that claims the name. Later
    // ones must go without the flag, since with it they would fail on our own first instance.
    const bool bFirst = shared.pipes.empty();
    const DWORD dwOpen = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (bFirst ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    CHandle hPipe(CreateNamedPipeW(shared.strName.c_str(), dwOpen,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   kServicePipeInstances, kMaxPipeMessage, kMaxPipeMessage, 0, shared.pSecurity));
    if (!hPipe) {
        const DWORD dwError = GetLastError();
        if (bFirst && dwError == ERROR_ACCESS_DENIED)
            LogLine(L"service: another process holds the pipe's name: the service cannot serve");
        LogFailure(L"service: making the pipe", L"CreateNamedPipeW", dwError);
        return false;
    }
    CWinThread* pThread = nullptr;
    // The thread gets the bare handle value, which stays the same when hPipe is moved into the
    // list. If no thread starts, hPipe closes the instance on return.
    auto* pStart = new InstanceStart{ hPipe.Get(), &shared };
    CHandle hThread = StartWorkerThread(InstanceProc, pStart, pThread);
    if (!hThread) {
        delete pStart;
        LogFailure(L"service: starting a pipe's thread", L"AfxBeginThread", GetLastError());
        return false;
    }
    shared.pipes.push_back(std::move(hPipe));
    shared.threads.push_back(std::move(hThread));
    ++shared.nListening;
    return true;
}
}

bool ServeUpdatePipe(CServiceJobs& jobs, HANDLE hStop, const PipeServerParts& parts)
{
    CSecurityDescriptor descriptor(kServicePipeAccessText);
    // The descriptor and sa must live as long as the server runs: AddInstance uses them again for
    // each later instance.
    SECURITY_ATTRIBUTES sa = { sizeof(sa), descriptor.Get(), FALSE };
    if (!descriptor.Get()) return false;
    CHandle hEnd(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    PipeShared shared;
    shared.pJobs = &jobs;
    shared.pParts = &parts;
    shared.strName = parts.strPipeName.empty() ? std::wstring(kUpdateServicePipe) : parts.strPipeName;
    shared.pSecurity = &sa;
    shared.hStop = hEnd;
    {
        std::lock_guard<std::mutex> lock(shared.instanceMutex);
        // On failure no thread has been started, so returning without the waits below leaves
        // nobody using these locals.
        if (!AddInstance(shared)) return false;
    }
    LogLine(L"service: serving the pipe");
    // The wait is also the timer: a stop is noticed at once, idleness is looked at every half
    // second.
    while (WaitForSingleObject(hStop, 500) == WAIT_TIMEOUT) {
        if (shared.nServing == 0 && jobs.State().nCode == PipeIdle &&
            GetTickCount() - shared.dwLastActivity > kServiceIdleMs) {
            LogLine(L"service: nobody asked for a while: the service ends");
            break;
        }
    }
    SetEvent(hEnd);
    {
        // Taking the lock lets an AddInstance already under way finish its entry in the lists. It
        // is given back before the threads are waited for, because they need it in OnListening and
        // would otherwise never end.
        std::lock_guard<std::mutex> lock(shared.instanceMutex);
        shared.bEnding = true;
    }
    // No instance is added once bEnding is set: the list stays as it is.
    for (CHandle& hThread : shared.threads) WaitForSingleObject(hThread, INFINITE);
    return true;
}
