/*
 * Carries one verb to the update service over its named pipe and brings back the answer.
 * AskUpdateService opens the pipe through OpenServicePipe, which starts the service if need be and
 * compares the process serving the pipe with the service's own before a byte is sent. Then it
 * writes the request and reads messages until one of them ends the exchange, handing progress to
 * the caller on the way. WaitIo bounds each read and write by a time limit and the caller's stop
 * event. The pipe closes itself on each way out, and the two Describe functions turn the result
 * into log text.
 */
#include "ServiceClient.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "ServiceNames.h"
#include "ServiceHandle.h"

namespace {
const DWORD kServiceStartMs = 15000;
const DWORD kPipeWaitMs = 5000;
const DWORD kWriteMs = 5000;

// Starts the service when it is stopped, and waits until it runs.
ServiceReach StartUpdateService()
{
    CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        LogFailure(L"service: opening the service manager", L"OpenSCManagerW", GetLastError());
        return ServiceReach::Unreachable;
    }
    // Start and query status are among the rights that kServiceAccessText gives signed-in users
    // (RP and LC), so a client without administrator rights can ask for them. A wider request
    // would be refused to such a user.
    CServiceHandle service(OpenServiceW(manager, kUpdateServiceName, SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD dwError = GetLastError();
        if (dwError == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceReach::NotRegistered;
        LogFailure(L"service: opening the update service", L"OpenServiceW", dwError);
        return ServiceReach::Unreachable;
    }
    // Another client may have started the service in the meantime; that counts as success, and the
    // loop below still waits for the running state.
    if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        LogFailure(L"service: starting the update service", L"StartServiceW", GetLastError());
        return ServiceReach::Unreachable;
    }
    const DWORD dwStart = GetTickCount();
    for (;;) {
        SERVICE_STATUS status = {};
        if (!QueryServiceStatus(service, &status)) {
            LogFailure(L"service: asking how the update service is", L"QueryServiceStatus", GetLastError());
            return ServiceReach::Unreachable;
        }
        if (status.dwCurrentState == SERVICE_RUNNING) return ServiceReach::Answered;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 it gives 0x200, that is 512 ms. A service that has already stopped again ends
        // the wait at once, and its exit code goes into the log.
        if (status.dwCurrentState == SERVICE_STOPPED || GetTickCount() - dwStart > kServiceStartMs) {
            CString strLine;
            strLine.Format(L"service: the update service did not start (state %lu, exit code %lu)",
                           status.dwCurrentState, status.dwWin32ExitCode);
            LogLine(strLine);
            return ServiceReach::Unreachable;
        }
        Sleep(50);
    }
}

// Gives 0 both when the query fails and when the service is stopped, since a stopped service has
// no process. OpenServicePipe takes 0 as a sign that a start is worth trying.
DWORD ServiceProcessId()
{
    CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    CServiceHandle service(manager ? OpenServiceW(manager, kUpdateServiceName, SERVICE_QUERY_STATUS) : nullptr);
    SERVICE_STATUS_PROCESS status = {};
    DWORD dwNeeded = 0;
    if (!service || !QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                          sizeof(status), &dwNeeded)) {
        LogFailure(L"service: asking for the update service's process", L"QueryServiceStatusEx", GetLastError());
        return 0;
    }
    return status.dwProcessId;
}

// The process that serves the pipe; 0 (and a log line) when it cannot be told.
DWORD PipeServerProcess(HANDLE hPipe)
{
    ULONG nServer = 0;
    if (!GetNamedPipeServerProcessId(hPipe, &nServer)) {
        LogFailure(L"service: asking who serves the pipe", L"GetNamedPipeServerProcessId", GetLastError());
        return 0;
    }
    return nServer;
}

// Opens the pipe of the update service itself; the service is started once
// when the pipe is not there, or when another process holds its name (a
// service that cannot take it stops at once and says so in its log).
ServiceReach OpenServicePipe(CHandle& hPipe, DWORD& dwHolder)
{
    bool bStarted = false;
    dwHolder = 0;
    const DWORD dwStart = GetTickCount();
    for (;;) {
        // Overlapped mode is what lets WaitIo give up on a time limit or a stop. The
        // identification level lets the serving process learn who the caller is, but not act as
        // the caller; this matters because that process is not yet known here.
        hPipe.Attach(CreateFileW(kUpdateServicePipe, kServicePipeClientAccess, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        // Taken at once, before another call can replace the error code.
        const DWORD dwError = hPipe ? ERROR_SUCCESS : GetLastError();
        if (hPipe) {
            // Only the service may answer: a pipe of this name made by another
            // process (one that took the name while the service was stopped)
            // gets no byte.
            const DWORD dwServer = PipeServerProcess(hPipe);
            // Without the server's process number there is nothing to compare, so the attempt ends
            // before a request is written.
            if (dwServer == 0) return ServiceReach::Broken;
            const DWORD dwService = ServiceProcessId();
            // Zero is excluded explicitly, so a stopped service can never count as a match. Only
            // this break leaves the loop with the pipe open.
            if (dwService != 0 && dwService == dwServer) break;
            hPipe.Close();
            // Logs a holder once, not on each round: with a pause of 50 ms, a wait of 5000 ms
            // could otherwise write about 100 equal lines.
            if (dwHolder != dwServer) {
                CString strLine;
                strLine.Format(L"service: the pipe is held by process %lu, not by the update service (%lu)", dwServer,
                               dwService);
                LogLine(strLine);
            }
            dwHolder = dwServer;
            // bStarted is shared with the branch for a missing pipe, so one call starts the
            // service at most once, whichever case comes first.
            if (!bStarted && dwService == 0) {
                bStarted = true;
                LogLine(L"service: starting the update service, which takes its pipe back or tells why not");
                StartUpdateService();
                continue;
            }
        } else if (dwError == ERROR_FILE_NOT_FOUND && !bStarted) {
            bStarted = true;
            const ServiceReach started = StartUpdateService();
            if (started != ServiceReach::Answered) return started;
            continue;
        }
        const bool bWaitable = !hPipe || dwError == ERROR_PIPE_BUSY || dwError == ERROR_FILE_NOT_FOUND;
        if (!bWaitable || GetTickCount() - dwStart > kPipeWaitMs) {
            // dwHolder is not cleared when a later round finds no pipe, so once a foreign process
            // has been seen, running out of time is told as PipeHeld and not as Unreachable.
            if (dwHolder != 0) {
                CString strLine;
                strLine.Format(L"service: the pipe is held by process %lu, not by the update service: left", dwHolder);
                LogLine(strLine);
                return ServiceReach::PipeHeld;
            }
            LogFailure(L"service: connecting to the update service's pipe", L"CreateFileW", dwError);
            return ServiceReach::Unreachable;
        }
        // WaitNamedPipeW returns as soon as an instance is free, or after 200 ms. It does not wait
        // when no pipe of the name exists, so the other cases need a plain pause to keep the loop
        // from spinning.
        if (dwError == ERROR_PIPE_BUSY) WaitNamedPipeW(kUpdateServicePipe, 200);
        else Sleep(50);
    }
    // A client's handle starts out reading bytes. With message mode each ReadFile ends at a
    // message's border, and AskUpdateService relies on that when it parses one read as one
    // message.
    DWORD dwMode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(hPipe, &dwMode, nullptr, nullptr)) {
        LogFailure(L"service: reading the pipe by messages", L"SetNamedPipeHandleState", GetLastError());
        return ServiceReach::Broken;
    }
    return ServiceReach::Answered;
}

// One overlapped read or write, waited for with the caller's stop.
enum class IoEnd { Done, TimedOut, Stopped, Failed };

// bStarted is the result of the ReadFile or WriteFile written in the argument list, so the error
// code must be fetched before anything else is called. On Failed the last error is still the
// operation's, for the caller to log.
IoEnd WaitIo(HANDLE hPipe, OVERLAPPED& ov, BOOL bStarted, HANDLE hStop, DWORD dwMs, DWORD& dwBytes)
{
    DWORD dwError = bStarted ? ERROR_SUCCESS : GetLastError();
    if (!bStarted && dwError != ERROR_IO_PENDING) {
        SetLastError(dwError);
        return IoEnd::Failed;
    }
    HANDLE handles[2] = { ov.hEvent, hStop };
    // The operation's event comes first: if it and the stop are both set, the lowest index wins
    // and the finished operation counts. Without a stop event only one handle is waited for.
    const DWORD dwWait = WaitForMultipleObjects(hStop ? 2 : 1, handles, FALSE, dwMs);
    if (dwWait != WAIT_OBJECT_0) {
        CancelIo(hPipe);
        // Waits until the cancelled operation has really ended. The OVERLAPPED and the buffer
        // belong to the caller, and the system may write to them until then; returning earlier
        // would let it write into released memory.
        GetOverlappedResult(hPipe, &ov, &dwBytes, TRUE);
        return dwWait == WAIT_TIMEOUT ? IoEnd::TimedOut : IoEnd::Stopped;
    }
    if (!GetOverlappedResult(hPipe, &ov, &dwBytes, FALSE)) return IoEnd::Failed;
    return IoEnd::Done;
}
}

bool IsUpdateServiceRegistered()
{
    CServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        LogFailure(L"service: opening the service manager", L"OpenSCManagerW", GetLastError());
        return false;
    }
    CServiceHandle service(OpenServiceW(manager, kUpdateServiceName, SERVICE_QUERY_STATUS));
    // A service that does not exist is an ordinary answer and gets no log line; other failures
    // give false as well, but with a line.
    if (!service && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        LogFailure(L"service: opening the update service", L"OpenServiceW", GetLastError());
    return static_cast<bool>(service);
}

ServiceReach AskUpdateService(PipeKind nVerb, IServiceProgress& progress, PipeMessage& answer, HANDLE hStop,
                              DWORD dwSilentMs, DWORD* pdwPipeHolder)
{
    CHandle hPipe;
    DWORD dwHolder = 0;
    const ServiceReach opened = OpenServicePipe(hPipe, dwHolder);
    // Written on each outcome, with 0 for all but PipeHeld, so the caller never reads a number
    // left from an earlier call.
    if (pdwPipeHolder) *pdwPipeHolder = opened == ServiceReach::PipeHeld ? dwHolder : 0;
    if (opened != ServiceReach::Answered) return opened;
    CHandle hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!hEvent) {
        LogFailure(L"service: an event for the pipe", L"CreateEventW", GetLastError());
        return ServiceReach::Broken;
    }

    const std::vector<uint8_t> request = WritePipeMessage(MakePipeRequest(nVerb));
    OVERLAPPED ov = {};
    ov.hEvent = hEvent;
    DWORD dwBytes = 0;
    IoEnd end = WaitIo(hPipe, ov, WriteFile(hPipe, request.data(), static_cast<DWORD>(request.size()), nullptr, &ov),
                       hStop, kWriteMs, dwBytes);
    if (end == IoEnd::Stopped) return ServiceReach::Stopped;
    if (end != IoEnd::Done) {
        LogFailure(L"service: sending the request", L"WriteFile", end == IoEnd::TimedOut ? ERROR_TIMEOUT : GetLastError());
        return ServiceReach::Broken;
    }

    // Sized for the largest message. A longer one makes the read fail with ERROR_MORE_DATA, which
    // ends in Broken instead of a truncated message being parsed.
    std::vector<uint8_t> buffer(kMaxPipeMessage);
    for (;;) {
        ov = {};
        ov.hEvent = hEvent;
        // The event is a manual-reset one and is still set from the previous operation, so it is
        // cleared before it serves the next.
        ResetEvent(hEvent);
        dwBytes = 0;
        // The limit starts anew with each read. With dwSilentMs at 30000 and progress every 10000
        // ms the loop goes on for as long as the job lasts; only a gap of more than 30000 ms
        // breaks it.
        end = WaitIo(hPipe, ov, ReadFile(hPipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &ov), hStop,
                     dwSilentMs, dwBytes);
        if (end == IoEnd::Stopped) return ServiceReach::Stopped;
        if (end != IoEnd::Done) {
            LogFailure(L"service: reading the service's answer", L"ReadFile",
                       end == IoEnd::TimedOut ? ERROR_TIMEOUT : GetLastError());
            return ServiceReach::Broken;
        }
        PipeMessage message;
        if (ReadPipeMessage(buffer.data(), dwBytes, message) != PipeRead::Complete) {
            LogLine(L"service: the service sent what is not a message");
            return ServiceReach::Broken;
        }
        // These three kinds end the exchange. A refusal is returned as Answered too, so callers
        // have to look at nKind before they take nCode for an outcome.
        if (message.nKind == PipeAnswer || message.nKind == PipeRefusal || message.nKind == PipeState) {
            answer = message;
            return ServiceReach::Answered;
        }
        int nFile = 0, nTotal = 0;
        std::u16string file;
        if (message.nKind != PipeProgress || !ReadPipeProgress(message, nFile, nTotal, file)) {
            LogLine(L"service: the service sent a message of no known kind");
            return ServiceReach::Broken;
        }
        progress.OnServiceProgress(static_cast<PipePhase>(message.nCode), nFile, nTotal, PipeTextToString(file));
    }
}

// Copies unit by unit, as wchar_t has 16 bits on Windows. The string is built from c_str(), so it
// ends at the first null character in the text.
CString PipeTextToString(const std::u16string& text)
{
    return CString(std::wstring(text.begin(), text.end()).c_str());
}

std::u16string StringToPipeText(const CString& str)
{
    const wchar_t* psz = str.GetString();
    return std::u16string(psz, psz + str.GetLength());
}

CString DescribeServiceAnswer(const PipeMessage& answer)
{
    // Indexed by the refusal's code, so the order must follow the codes. Code 4 gives "refused
    // (busy with another request)"; a code of 10 or more is past the ten texts and gives "?".
    static const wchar_t* const kRefusals[] = { L"?", L"malformed request", L"not a verb", L"a request with a payload",
                                                L"busy with another request", L"no trusted list key",
                                                L"nothing to cancel", L"no request in time", L"updates are off",
                                                L"another user's job" };
    CString strText;
    if (answer.nKind == PipeRefusal)
        strText.Format(L"refused (%s)", answer.nCode < sizeof(kRefusals) / sizeof(kRefusals[0]) ? kRefusals[answer.nCode] : L"?");
    else strText.Format(L"answered %u", answer.nCode);
    return strText;
}

// answer is looked at only for Answered, and dwPipeHolder only for PipeHeld, so the caller may
// pass them unfilled for other results.
CString DescribeServiceReach(ServiceReach reach, const PipeMessage& answer, DWORD dwPipeHolder)
{
    if (reach == ServiceReach::Answered) return DescribeServiceAnswer(answer);
    if (reach != ServiceReach::PipeHeld) return L"no answer";
    CString strText;
    strText.Format(L"the pipe is held by process %lu, not by the update service", dwPipeHolder);
    return strText;
}
