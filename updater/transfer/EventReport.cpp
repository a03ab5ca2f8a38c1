/*
 * Turns update events into form-encoded bodies and posts them one after another from a single pool
 * thread. SendEventReport builds the body on the caller's thread, puts it in the shared queue and
 * starts DrainReports if none is running; DrainReports takes reports off the front and hands each
 * to PostReport. The queue's mutex guards its state but is not held during a send, so callers need
 * not wait for the network. FinishEventReports belongs at the end of the run: it waits on the idle
 * event for no longer than the time budget still allows.
 */
#include "EventReport.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "InternetHandles.h"
#include "ReportSettings.h"
#include "RequestUrl.h"
#include "UpdaterVersion.h"
#include "UserAgent.h"
#include <deque>
#include <mutex>

namespace {
const int kMaxWordChars = 16;
const int kMaxVersionChars = 32;
// A send with less than this left is not begun: it could not finish.
const DWORD kLeastSendMs = 100;
// A send's own time-outs end a little before the run stops waiting for it,
// so that its failure is logged with its own call and error.
const DWORD kSendSlackMs = 200;

// Accepts at most 16 characters, so the 17th fails whatever it is. An empty string passes, which
// lets an unused reason go out as "reason=" and not as "?".
bool IsWord(const wchar_t* psz)
{
    int n = 0;
    for (; psz[n]; ++n) {
        if (n >= kMaxWordChars || !((psz[n] >= L'a' && psz[n] <= L'z') || psz[n] == L'-')) return false;
    }
    return true;
}

// Checks only characters and length: "1.1.0" passes, "1.1-beta" does not. An empty string passes
// too, since an event may have no offered version.
bool IsVersion(const CString& str)
{
    if (str.GetLength() > kMaxVersionChars) return false;
    for (int i = 0; i < str.GetLength(); ++i) {
        if ((str[i] < L'0' || str[i] > L'9') && str[i] != L'.') return false;
    }
    return true;
}

// Only A-Z a-z 0-9 - . _ ~ go as they are.
void AppendEncoded(std::string& body, const std::string& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    // The bytes must be unsigned: a UTF-8 byte of 0x80 or above would otherwise be negative and
    // give a negative index into kHex. The "?" that replaces a rejected value is byte 0x3F, so it
    // travels as "%3F".
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            body += static_cast<char>(c);
        } else {
            body += '%';
            body += kHex[c >> 4];
            body += kHex[c & 15];
        }
    }
}

void AppendField(std::string& body, const char* pszName, const CString& strValue)
{
    // The separator goes before each field but the first, so the body neither begins nor ends with
    // "&".
    if (!body.empty()) body += '&';
    body += pszName;
    body += '=';
    AppendEncoded(body, WideToUtf8(strValue));
}

CString Word(const wchar_t* psz)
{
    return psz && IsWord(psz) ? CString(psz) : CString(L"?");
}

CString Version(const CString& str)
{
    return IsVersion(str) ? str : CString(L"?");
}

CString Number(DWORD dw)
{
    CString str;
    str.Format(L"%lu", dw);
    return str;
}

// Holds finished text, so the pool thread needs nothing of the caller's UpdateEvent or its
// pointers. The event name is kept apart from the body for the log lines.
struct QueuedReport {
    CString strEvent;
    std::string body;
};

// Shared with the pool thread, which may still send when the process ends:
// never destroyed.
struct ReportQueue {
    // Guards the fields below. The idle event is also set and reset under it, but waited for
    // without it.
    std::mutex mutex;
    std::deque<QueuedReport> reports;
    bool bDraining = false;          // a pool thread sends them
    bool bSending = false;
    DWORD dwSendStart = 0;
    DWORD dwSpentMs = 0;             // by the sends that have ended
    CHandle hIdle{ CreateEventW(nullptr, TRUE, TRUE, nullptr) };   // set while nothing is queued or sent
};

ReportQueue& Queue()
{
    static ReportQueue* const s_pQueue = new ReportQueue;
    return *s_pQueue;
}

// Call with the queue's mutex held. A send under way counts up to this moment: with 1200 ms spent
// and a send begun 500 ms ago, 3000 - 1700 = 1300 ms are left. The unsigned tick difference stays
// right when GetTickCount wraps, and an overspent budget gives 0 instead of a huge wrapped number.
DWORD BudgetLeft(const ReportQueue& queue)
{
    DWORD dwUsed = queue.dwSpentMs;
    if (queue.bSending) dwUsed += GetTickCount() - queue.dwSendStart;
    return dwUsed >= kReportBudgetMs ? 0 : kReportBudgetMs - dwUsed;
}

void SetTimeouts(CInternetHandle& handle, DWORD dwTimeout)
{
    handle.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, dwTimeout);
    handle.SetOption(INTERNET_OPTION_SEND_TIMEOUT, dwTimeout);
    handle.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, dwTimeout);
    handle.SetOption(INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, dwTimeout);
    // One attempt: a report is never tried again.
    handle.SetOption(INTERNET_OPTION_CONNECT_RETRIES, 1);
}

// The handles of a POST whose answer has come, released on a thread of the
// system's pool: WinINet reads what is left of a body before it lets a
// request go, and an answer whose body never ends would hold the report
// queue, and with it the run's end, after the report was sent.
struct AnsweredPost {
    AnsweredPost(HINTERNET hS, HINTERNET hC, HINTERNET hR) : hSession(hS), hConnect(hC), hRequest(hR) {}
    CInternetHandle hSession, hConnect, hRequest;   // destroyed in reverse order
};

DWORD WINAPI ReleaseAnsweredPost(LPVOID pParam)
{
    delete static_cast<AnsweredPost*>(pParam);
    return 0;
}

void ReleaseWithoutWaiting(CInternetHandle& hSession, CInternetHandle& hConnect, CInternetHandle& hRequest)
{
    // The handles change owner: the new owner closes them.
    auto* pPost = new AnsweredPost(hSession.Get(), hConnect.Get(), hRequest.Get());
    // Given up only after the new owner exists: if the allocation throws, the caller's handles
    // still close themselves.
    hSession.Release();
    hConnect.Release();
    hRequest.Release();
    // The flag tells the pool that the work may block for long. If the pool refuses it, the
    // handles are closed here, and this thread waits as long as that takes.
    if (!QueueUserWorkItem(&ReleaseAnsweredPost, pPost, WT_EXECUTELONGFUNCTION)) delete pPost;
}

// One POST, with no redirection followed, no cookie, no prompt and nothing
// cached; the answer's body is not read.
void PostReport(const CString& strURL, const QueuedReport& report, DWORD dwTimeout)
{
    const CString strWhat = L"report: sending the " + report.strEvent + L" event to " + UrlForLog(strURL);
    RequestUrl url;
    if (!ReadRequestUrl(strURL, url)) {
        LogLine(strWhat + L": not a URL this updater can post to");
        return;
    }
    CInternetHandle hSession(InternetOpenW(ProcessUserAgent(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!hSession) return LogFailure(strWhat, L"InternetOpenW", GetLastError());
    SetTimeouts(hSession, dwTimeout);
    CInternetHandle hConnect(InternetConnectW(hSession.Get(), url.strServer, url.nPort, nullptr, nullptr,
                                              INTERNET_SERVICE_HTTP, 0, 0));
    if (!hConnect) return LogFailure(strWhat, L"InternetConnectW", GetLastError());
    SetTimeouts(hConnect, dwTimeout);
    DWORD dwFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                    INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI | INTERNET_FLAG_NO_AUTH;
    if (url.bSecure) dwFlags |= INTERNET_FLAG_SECURE;
    CInternetHandle hRequest(HttpOpenRequestW(hConnect.Get(), L"POST", url.strObject, nullptr, nullptr, nullptr,
                                              dwFlags, 0));
    if (!hRequest) return LogFailure(strWhat, L"HttpOpenRequestW", GetLastError());
    SetTimeouts(hRequest, dwTimeout);
    static const wchar_t kHeaders[] = L"Content-Type: application/x-www-form-urlencoded\r\n";
    // A header length of -1 lets WinINet measure the null-terminated text. The body goes with its
    // own byte count; the cast is there because the parameter is not const.
    if (!HttpSendRequestW(hRequest.Get(), kHeaders, static_cast<DWORD>(-1), const_cast<char*>(report.body.data()),
                          static_cast<DWORD>(report.body.size())))
        return LogFailure(strWhat, L"HttpSendRequestW", GetLastError());
    DWORD dwStatus = 0, dwSize = sizeof dwStatus;
    if (!HttpQueryInfoW(hRequest.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &dwStatus, &dwSize, nullptr))
        return LogFailure(strWhat, L"HttpQueryInfoW", GetLastError());
    CString strLine;
    // Redirections are not followed, so a 302 arrives here as it is and is logged as refused.
    if (dwStatus >= 200 && dwStatus <= 299) strLine.Format(L"%s: sent (status %lu)", strWhat.GetString(), dwStatus);
    else strLine.Format(L"%s: refused with status %lu; not sent again", strWhat.GetString(), dwStatus);
    LogLine(strLine);
    ReleaseWithoutWaiting(hSession, hConnect, hRequest);
}

// Runs until the queue is empty, then ends; a later report starts a new run of it. At most one
// runs at a time, which keeps the reports in order.
DWORD WINAPI DrainReports(LPVOID)
{
    ReportQueue& queue = Queue();
    const CString strURL = GetReportURL();
    for (;;) {
        QueuedReport report;
        DWORD dwLeft = 0;
        {
            std::lock_guard<std::mutex> lock(queue.mutex);
            if (queue.reports.empty()) {
                // Cleared under the same lock that found the queue empty: a report added a moment
                // later sees no drain and starts one, so it cannot be left behind.
                queue.bDraining = false;
                SetEvent(queue.hIdle);
                return 0;
            }
            report = std::move(queue.reports.front());
            queue.reports.pop_front();
            dwLeft = BudgetLeft(queue);
            if (dwLeft >= kLeastSendMs) {
                // Set under the lock that took the report off the queue, so FinishEventReports
                // finds it either queued or being sent.
                queue.bSending = true;
                queue.dwSendStart = GetTickCount();
            }
        }
        if (dwLeft < kLeastSendMs) {
            // The loop goes on, so each report left is logged and removed, and the idle event
            // still gets set.
            LogLine(L"report: the " + report.strEvent + L" event is not sent: this run's time for reports is spent");
            continue;
        }
        // With 3000 ms left the time-outs are 2800 ms. The slack is taken only above 400 ms: 401
        // gives 201, while 400 stays 400, so a short remainder is not cut further.
        PostReport(strURL, report, dwLeft > 2 * kSendSlackMs ? dwLeft - kSendSlackMs : dwLeft);
        std::lock_guard<std::mutex> lock(queue.mutex);
        // The send's time moves into the total in the same locked step that ends it, so BudgetLeft
        // neither misses it nor counts it twice.
        queue.dwSpentMs += GetTickCount() - queue.dwSendStart;
        queue.bSending = false;
    }
}
}

std::string ReportBody(const UpdateEvent& event, const CString& strInstallId)
{
    std::string body;
    AppendField(body, "event", Word(event.pszEvent));
    AppendField(body, "id", IsInstallIdText(strInstallId) ? strInstallId : CString(L"?"));
    // The empty wide literal joins the macro's text at compile time and makes it wide, so the
    // macro has to be a string literal.
    AppendField(body, "updater", L"" UPDATER_VERSION_TEXT);
    AppendField(body, "installed", Version(event.strInstalled));
    AppendField(body, "offered", Version(event.strOffered));
    AppendField(body, "stage", Word(event.pszStage));
    AppendField(body, "reason", Word(event.pszReason));
    AppendField(body, "error", Number(event.dwError));
    AppendField(body, "status", Number(event.dwStatus));
    return body;
}

void SendEventReport(const UpdateEvent& event)
{
    if (GetReportURL().IsEmpty()) return;
    const CString strId = GetInstallId();
    if (strId.IsEmpty()) return;
    QueuedReport report{ Word(event.pszEvent), ReportBody(event, strId) };
    ReportQueue& queue = Queue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.reports.push_back(std::move(report));
    // The running drain will reach this report, because it checks the queue again under this lock
    // before it ends.
    if (queue.bDraining) return;
    ResetEvent(queue.hIdle);
    // The drain's first look at the queue needs the lock held here, so it cannot finish before
    // bDraining is stored.
    queue.bDraining = QueueUserWorkItem(&DrainReports, nullptr, WT_EXECUTELONGFUNCTION) != FALSE;
    if (queue.bDraining) return;
    // Read at once, before the calls below can overwrite it. Without a drain the queue was empty
    // before this report, so clearing it drops just this one, and setting the event again keeps
    // the end of the run from waiting for nothing.
    const DWORD dwError = GetLastError();
    queue.reports.clear();
    SetEvent(queue.hIdle);
    LogFailure(L"report: sending the " + Word(event.pszEvent) + L" event", L"QueueUserWorkItem", dwError);
}

void FinishEventReports()
{
    ReportQueue& queue = Queue();
    DWORD dwLeft = 0;
    {
        // The lock ends before the wait: DrainReports needs it to set the idle event, and holding
        // it here would make the wait run to its time-out.
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (!queue.bDraining) return KeepEndLineLast();
        dwLeft = BudgetLeft(queue);
    }
    const DWORD dwWait = WaitForSingleObject(queue.hIdle, dwLeft);
    if (dwWait == WAIT_OBJECT_0) return KeepEndLineLast();
    if (dwWait == WAIT_FAILED) {
        LogFailure(L"report: waiting for the reports", L"WaitForSingleObject", GetLastError());
        return KeepEndLineLast();
    }
    // Reached when the wait timed out. The lock is taken again because the drain may still be
    // changing the queue; two reports queued and one being sent are logged as 3.
    std::lock_guard<std::mutex> lock(queue.mutex);
    CString strLine;
    strLine.Format(L"report: the run ends without waiting longer: %u report(s) still unsent after the %lu ms for "
                   L"reports (HttpSendRequestW, error %lu, the time-out)",
                   static_cast<unsigned>(queue.reports.size() + (queue.bSending ? 1 : 0)), kReportBudgetMs,
                   static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
    LogLine(strLine);
    KeepEndLineLast();
}
