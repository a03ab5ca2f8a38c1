#include "HttpDownloader.h"
#include "AfxFile.h"
#include "BufferedFileWriter.h"
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include "FileDigests.h"
#include "RequestUrl.h"
#include "TransferFailure.h"
#include "UserAgent.h"
#include <atomic>
#include <mutex>
#include <cwchar>
#include <vector>

namespace {

const DWORD_PTR kContext = 1;
const DWORD kConnectRetries = 3;
const UINT kBlockSize = 1024;
// Redirections followed for one request; a longer chain is a server that
// cannot be reached.
const int kMaxRedirections = 10;
const DWORD kRangeNotSatisfiable = 416;

// The time-outs and retries of the session. Handles made from a session
// should inherit them, but not every WinINet passes the receive time-out on,
// so each handle of the request gets the same values.
template <class THandle>
void SetTimeouts(THandle& handle, DWORD dwTimeout)
{
    handle.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, dwTimeout);
    // WinINet documents the data-receive option as unused and applies the
    // receive option to every read; both get the same value.
    handle.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, dwTimeout);
    handle.SetOption(INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, dwTimeout);
    handle.SetOption(INTERNET_OPTION_CONNECT_RETRIES, kConnectRetries);
}

// Mirrors an auto-reset event into a flag: a wait on a thread of the pool
// takes the signal (clearing the event, as a look at it would) and sets the
// flag. The block loop reads the flag, since asking the system about the
// event once per 1024-byte block would cost more than the transfer itself.
// The pool's wait waits for the event or for the end of the watch, and the
// end waits for it to return: a signal is then either in the flag or still
// in the event, never lost between them. (A registered wait is no use here:
// ending it may drop a callback whose wait had already taken the signal.)
// Without the pool's wait it looks at the event directly.
class CEventWatch {
public:
    explicit CEventWatch(HANDLE hEvent)
        : m_hEvent(hEvent), m_hEnd(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_hEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        if (!m_hEnd || !m_hEnded) {
            LogFailure(L"watching the stop event", L"CreateEventW", GetLastError());
            return;
        }
        m_bWatching = QueueUserWorkItem(&CEventWatch::Watch, this, WT_EXECUTELONGFUNCTION) != FALSE;
        if (!m_bWatching) LogFailure(L"watching the stop event", L"QueueUserWorkItem", GetLastError());
    }
    ~CEventWatch() { StopWatching(); }
    CEventWatch(const CEventWatch&) = delete;
    CEventWatch& operator=(const CEventWatch&) = delete;

    // The flag the pool's wait sets; null without that wait.
    const std::atomic<bool>* Flag() const { return m_bWatching ? &m_bSignalled : nullptr; }

    bool IsSignalled() const
    {
        if (!m_bWatching) return IsEventSet();
        return m_bSignalled.load(std::memory_order_acquire);
    }

    // Whether the event was signalled by now, the pool's wait ended: a
    // signal it took counts as well as one still in the event.
    bool WasSignalled()
    {
        StopWatching();
        return m_bSignalled.load(std::memory_order_acquire) || IsEventSet();
    }

private:
    bool IsEventSet() const { return WaitForSingleObject(m_hEvent, 0) == WAIT_OBJECT_0; }

    void StopWatching()
    {
        if (!m_bWatching) return;
        m_bWatching = false;
        SetEvent(m_hEnd.Get());
        WaitForSingleObject(m_hEnded.Get(), INFINITE);
    }

    static DWORD WINAPI Watch(LPVOID pContext)
    {
        auto* self = static_cast<CEventWatch*>(pContext);
        // With both set, the wait takes the first, so a stop is never left
        // behind untaken and unrecorded; with only the end set, the event is
        // left as it is.
        HANDLE waits[] = { self->m_hEvent, self->m_hEnd.Get() };
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0)
            self->m_bSignalled.store(true, std::memory_order_release);
        // The last touch of the watch: its owner may be gone once this is set.
        SetEvent(self->m_hEnded.Get());
        return 0;
    }

    HANDLE m_hEvent;
    CHandle m_hEnd;     // the watch is over (manual reset)
    CHandle m_hEnded;   // the pool's wait has returned (manual reset)
    bool m_bWatching = false;
    std::atomic<bool> m_bSignalled{ false };
};

// One session for every transfer of the process: credentials the user gave
// a proxy once hold for every later request, and the connections of the
// session are kept alive between files. Made again if it could not be made.
// It and its lock are never destroyed: the runtime's destruction of static
// objects runs while threads of the system's pool may still send or release
// requests of the session; the end of the process releases it.
std::shared_ptr<CInternetSession> SharedSession()
{
    static std::mutex* const s_pMutex = new std::mutex;
    static std::shared_ptr<CInternetSession>* const s_ppSession = new std::shared_ptr<CInternetSession>;
    std::lock_guard<std::mutex> lock(*s_pMutex);
    if (!*s_ppSession) {
        auto pSession = std::make_shared<CInternetSession>(ProcessUserAgent(), kContext);
        if (!pSession->IsOpen()) {
            LogFailure(L"opening the internet session", L"InternetOpenW", GetLastError());
            return nullptr;
        }
        *s_ppSession = pSession;
    }
    return *s_ppSession;
}

bool IsRedirection(DWORD dwStatus)
{
    return dwStatus == 301 || dwStatus == 302 || dwStatus == 303 || dwStatus == 307 || dwStatus == 308;
}

// A Location, relative or not, made absolute against the URL it came from.
bool ResolveLocation(const CString& strBase, const CString& strLocation, CString& strURL)
{
    DWORD nLength = static_cast<DWORD>(strBase.GetLength() + strLocation.GetLength()) + 64;
    std::vector<wchar_t> combined(nLength);
    if (!InternetCombineUrlW(strBase, strLocation, combined.data(), &nLength, ICU_NO_ENCODE)) return false;
    strURL = combined.data();
    return true;
}

// Same scheme, server and port.
bool IsSameServer(const CString& strFirst, const CString& strOther)
{
    RequestUrl first, other;
    if (!ReadRequestUrl(strFirst, first) || !ReadRequestUrl(strOther, other)) return false;
    return first.bSecure == other.bSecure && first.nPort == other.nPort &&
           first.strServer.CompareNoCase(other.strServer) == 0;
}

// A redirection never leaves https: the list and the files would come over
// a connection that anyone on the way can change.
bool KeepsSecurity(const CString& strFrom, const CString& strTo)
{
    RequestUrl from, to;
    if (!ReadRequestUrl(strFrom, from) || !from.bSecure) return true;
    return ReadRequestUrl(strTo, to) && to.bSecure;
}

// "bytes FIRST-LAST/TOTAL" into its numbers; false for any other form.
bool ParseContentRange(const CString& strRange, ULONGLONG& nFirst, ULONGLONG& nLast, ULONGLONG& nTotal)
{
    const wchar_t* p = strRange;
    if (std::wcsncmp(p, L"bytes ", 6) != 0) return false;
    p += 6;
    auto number = [&p](ULONGLONG& n) {
        if (*p < L'0' || *p > L'9') return false;
        wchar_t* pEnd = nullptr;
        n = std::wcstoull(p, &pEnd, 10);
        p = pEnd;
        return true;
    };
    if (!number(nFirst) || *p++ != L'-' || !number(nLast) || *p++ != L'/' || !number(nTotal)) return false;
    return *p == L'\0' && nFirst <= nLast && nLast < nTotal;
}

} // namespace

CHttpDownloader::CHttpDownloader()
    : m_hStopEvent(CreateEventW(nullptr, FALSE, TRUE, nullptr))
{
}

CHttpDownloader::~CHttpDownloader()
{
    Close();
}

bool CHttpDownloader::Open(const CString& strURL)
{
    return OpenFrom(strURL, 0);
}

void CHttpDownloader::BeginRequest(const CString& strURL)
{
    Close();
    ClearStaleStop();
    m_strURL = strURL;
    m_failure = FailNone;
    m_strOpenFailure.Empty();
    m_dwOpenError = ERROR_SUCCESS;
    m_dwStatus = 0;
    m_nResumeOffset = 0;
}

bool CHttpDownloader::OpenFrom(const CString& strURL, ULONGLONG nOffset)
{
    try {
        BeginRequest(strURL);
        return SendGetRequest(nOffset);
    } catch (...) {
        return FailOpen(FailUnreachable, L"the request could not be made");
    }
}

bool CHttpDownloader::OpenWithHeaders(const CString& strURL, const CString& strHeaders)
{
    try {
        BeginRequest(strURL);
        m_pSession = SharedSession();
        if (!m_pSession) return FailOpen(FailUnreachable, L"no internet session could be opened (InternetOpenW failed)");
        SetTimeouts(*m_pSession, m_dwTimeout);
        CString strCurrent = m_strURL;
        if (!FollowRedirections(strCurrent, strHeaders.IsEmpty() ? nullptr : strHeaders.GetString())) return false;
        if (m_dwStatus < 200 || m_dwStatus > 299)
            return FailOpen(FailStatus, m_dwStatus == 0 ? CString(L"the answer has no status") : DescribeStatus(m_dwStatus));
        return true;
    } catch (...) {
        return FailOpen(FailUnreachable, L"the request could not be made");
    }
}

void CHttpDownloader::ClearStaleStop()
{
    // Once per object: a stop requested from now on, during Open included,
    // stops the transfer.
    if (m_bStopArmed) return;
    ResetEvent(m_hStopEvent.Get());
    m_bStopArmed = true;
}

bool CHttpDownloader::Fail(Failure failure)
{
    m_failure = failure;
    return false;
}

bool CHttpDownloader::FailOpen(Failure failure, const CString& strWhy)
{
    m_strOpenFailure = strWhy;
    return Fail(failure);
}

bool CHttpDownloader::SendGetRequest(ULONGLONG nOffset)
{
    m_pSession = SharedSession();
    if (!m_pSession) return FailOpen(FailUnreachable, L"no internet session could be opened (InternetOpenW failed)");
    SetTimeouts(*m_pSession, m_dwTimeout);

    // The rest of a body is asked for where it came from, naming that body.
    const bool bResume = nOffset > 0;
    const CString strHeaders = bResume ? m_resume.RangeHeaders(nOffset) : CString();
    const wchar_t* pszHeaders = bResume ? strHeaders.GetString() : nullptr;
    CString strCurrent = bResume ? m_resume.ResumeUrl(m_strURL) : m_strURL;
    if (!FollowRedirections(strCurrent, pszHeaders)) return false;
    if (bResume && (m_dwStatus == kRangeNotSatisfiable ||
                    (m_dwStatus == HTTP_STATUS_PARTIAL_CONTENT && !AcceptRange(nOffset)))) {
        LogLine(L"GET " + UrlForLog(strCurrent) + L": the rest is not of the body begun; fetching it from byte 0");
        Close();
        return SendGetRequest(0);
    }
    if (m_dwStatus < 200 || m_dwStatus > 299)
        return FailOpen(FailStatus, m_dwStatus == 0 ? CString(L"the answer has no status") : DescribeStatus(m_dwStatus));
    ULONGLONG nLength = 0;
    if (m_nResumeOffset == 0 && m_pFile->QueryContentLength(nLength)) m_resume.Take(*m_pFile, m_strURL, strCurrent, nLength);
    return true;
}

bool CHttpDownloader::FollowRedirections(CString& strCurrent, const wchar_t* pszHeaders)
{
    // Redirections are followed here, not by WinINet, so that a chain that
    // never ends fails like a server that cannot be reached.
    for (int nRedirections = 0;; ++nRedirections) {
        if (!SendOneRequest(strCurrent, pszHeaders)) return Fail(FailUnreachable);   // its reason is set
        m_dwStatus = m_pFile->QueryStatusCode();
        CString strRequest;
        strRequest.Format(L"GET %s: status %lu", UrlForLog(strCurrent).GetString(), m_dwStatus);
        LogFileLine(strRequest);
        // Credentials go only to the server first asked, over its scheme.
        if (IsSameServer(m_strURL, strCurrent) && !RetryWithCredentials(strCurrent, pszHeaders))
            return Fail(FailUnreachable);
        CString strLocation, strNext;
        if (!IsRedirection(m_dwStatus) || !m_pFile->QueryHeader(HTTP_QUERY_LOCATION, strLocation)) return true;
        if (nRedirections == kMaxRedirections)
            return FailOpen(FailUnreachable, L"the server redirects endlessly (more than 10 redirections)");
        if (!ResolveLocation(strCurrent, strLocation, strNext))
            return FailOpen(FailUnreachable, L"the server redirects to a Location that is not a URL");
        if (!KeepsSecurity(strCurrent, strNext)) {
            LogLine(L"GET " + UrlForLog(strCurrent) + L": a redirection from https to " + UrlForLog(strNext) +
                    L" is refused");
            return FailOpen(FailStatus, L"the server redirects from https to http, which is refused");
        }
        strCurrent = strNext;
    }
}

bool CHttpDownloader::SendOneRequest(const CString& strURL, const wchar_t* pszHeaders)
{
    m_pFile.reset();
    m_pConnection.reset();
    const CString strWhat = L"GET " + UrlForLog(strURL);
    RequestUrl url;
    if (!ReadRequestUrl(strURL, url)) {
        LogLine(strWhat + L": not a URL this updater can fetch");
        m_strOpenFailure = L"the URL is not one this updater can fetch (http or https)";
        return false;
    }
    m_pConnection = m_pSession->GetHttpConnection(url.strServer, url.nPort);
    if (!m_pConnection) {
        const DWORD dwError = GetLastError();
        LogFailure(strWhat, L"InternetConnectW", dwError);
        m_dwOpenError = dwError;
        m_strOpenFailure = DescribeInternetError(dwError);
        return false;
    }
    SetTimeouts(*m_pConnection, m_dwTimeout);

    // Always from the server (and so never written to the local cache
    // either), over a persistent connection.
    DWORD dwFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION |
                    INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (url.bSecure) dwFlags |= INTERNET_FLAG_SECURE;
    m_pFile = m_pConnection->OpenRequest(L"GET", url.strObject, dwFlags, kContext, m_dwTimeout);
    if (!m_pFile) {
        const DWORD dwError = GetLastError();
        LogFailure(strWhat, L"HttpOpenRequestW", dwError);
        m_dwOpenError = dwError;
        m_strOpenFailure = DescribeInternetError(dwError);
        return false;
    }
    SetTimeouts(*m_pFile, m_dwTimeout);
    if (m_pFile->SendRequest(pszHeaders)) return true;
    LogSendFailure(strWhat, GetLastError());
    return false;
}

void CHttpDownloader::LogSendFailure(const CString& strWhat, DWORD dwError)
{
    m_dwOpenError = dwError;
    m_strOpenFailure = DescribeInternetError(dwError);
    CString strLine;
    strLine.Format(L"%s: HttpSendRequestW failed with error %lu (%s)", strWhat.GetString(), dwError,
                   InternetErrorMeaning(dwError).GetString());
    // For a refused certificate the security flags say which of its checks
    // failed.
    DWORD dwFlags = 0;
    if (m_pFile && m_pFile->GetHandle() && m_pFile->QuerySecurityFlags(dwFlags) && dwFlags != 0) {
        CString strFlags;
        strFlags.Format(L" (security flags 0x%08lX)", dwFlags);
        strLine += strFlags;
    }
    LogLine(strLine);
}

bool CHttpDownloader::RetryWithCredentials(const CString& strURL, const wchar_t* pszHeaders)
{
    // The user may try again after a wrong password, a few times.
    const int kMaxPrompts = 5;
    for (int nPrompt = 0; nPrompt < kMaxPrompts && m_pfnCredentialPrompt; ++nPrompt) {
        if (m_dwStatus != HTTP_STATUS_PROXY_AUTH_REQ && m_dwStatus != HTTP_STATUS_DENIED) return true;
        // The refusal's body goes first, so that the connection can carry
        // the request again.
        if (!m_pFile->DiscardBody()) return true;
        if (!m_pfnCredentialPrompt(m_pFile->GetHandle(), m_pCredentialContext)) return true;
        if (!m_pFile->SendRequest(pszHeaders)) {
            LogSendFailure(L"GET " + UrlForLog(strURL), GetLastError());
            return false;
        }
        m_dwStatus = m_pFile->QueryStatusCode();
    }
    return true;
}

bool CHttpDownloader::QueryResponseHeader(DWORD dwInfoLevel, CString& strValue) const
{
    return m_pFile && m_pFile->QueryHeader(dwInfoLevel, strValue);
}

bool CHttpDownloader::AcceptRange(ULONGLONG nOffset)
{
    CString strRange;
    ULONGLONG nFirst = 0, nLast = 0, nTotal = 0, nLength = 0;
    if (!m_pFile->QueryHeader(HTTP_QUERY_CONTENT_RANGE, strRange) ||
        !ParseContentRange(strRange, nFirst, nLast, nTotal) || !m_pFile->QueryContentLength(nLength))
        return false;
    if (nFirst != nOffset || nLast + 1 != nTotal || nLength != nTotal - nFirst) return false;
    // A total of another length is another body, however consistent.
    if (!m_resume.FitsLength(nTotal)) return false;
    m_nResumeOffset = nOffset;
    return true;
}

bool CHttpDownloader::DownloadToFile(const CString& strPath, DownloadProgressProc pfnCallback, void* pContext)
{
    m_nBytesInFile = 0;
    try {
        CreateFolderForFile(strPath);
        CFile file;
        UINT nFlags = CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive;
        if (m_nResumeOffset > 0) nFlags |= CFile::modeNoTruncate;
        if (!file.Open(strPath, nFlags)) {
            LogFailure(L"writing " + strPath, L"CreateFileW", GetLastError());
            return Fail(FailLocal);
        }
        ClearStaleStop();
        m_failure = FailNone;
        bool bResult = false;
        try {
            bResult = ReceiveToFile(file, pfnCallback, pContext);
        } catch (...) {
            m_failure = FailLocal;
        }
        file.Close();
        if (m_failure == FailTooLong) DeleteFileW(strPath);
        if (!bResult) LogReceiveFailure();
        return bResult;
    } catch (...) {
        return Fail(FailLocal);
    }
}

void CHttpDownloader::LogReceiveFailure() const
{
    static const wchar_t* const kReasons[] = { L"no failure", L"no answer", L"an error status", L"no declared length",
                                               L"longer than allowed", L"the body ended early", L"stopped",
                                               L"the file could not be written" };
    CString strLine;
    strLine.Format(L"GET %s: not received (%s) after %I64u bytes", UrlForLog(m_strURL).GetString(),
                   kReasons[m_failure], m_nBytesInFile);
    LogLine(strLine);
}

bool CHttpDownloader::ReceiveToFile(CFile& file, DownloadProgressProc pfnCallback, void* pContext)
{
    if (!m_pFile) return Fail(FailUnreachable);
    ULONGLONG nBody = 0;
    if (!m_pFile->QueryContentLength(nBody)) return Fail(FailNoLength);
    const ULONGLONG nStart = m_nResumeOffset;
    if (nBody > m_nMaxLength || nStart > m_nMaxLength - nBody) return Fail(FailTooLong);
    const ULONGLONG nTotal = nStart + nBody;
    if (nStart > 0) {
        // The first bytes stay as an earlier transfer wrote them.
        if (file.GetLength() < nStart) return Fail(FailLocal);
        file.Seek(static_cast<LONGLONG>(nStart), CFile::begin);
        if (!SetEndOfFile(file.GetHandle())) return Fail(FailLocal);
    } else if (m_pDigest) {
        m_pDigest->Reset();
    }
    m_nBytesInFile = nStart;

    // Every block reported is in the file once this returns, whatever the
    // outcome: the gathered blocks are written before any return.
    CBufferedFileWriter writer(file, CBufferedFileWriter::kDefaultCapacity, m_pDigest, m_pDiskReserve);
    bool bResult = ReceiveBlocks(writer, nTotal, pfnCallback, pContext);
    writer.Flush();
    return bResult;
}

bool CHttpDownloader::ReceiveBlocks(CBufferedFileWriter& writer, ULONGLONG nTotal,
                                    DownloadProgressProc pfnCallback, void* pContext)
{
    // A stop requested before the first block (while Open ran) ends it here.
    if (WaitForSingleObject(m_hStopEvent.Get(), 0) == WAIT_OBJECT_0) return Fail(FailStopped);
    CEventWatch stopRequest(m_hStopEvent.Get());
    // The body is read straight into the writer's buffer, as much as has
    // arrived, and gone through there in blocks of 1024 bytes: each block is
    // checked against the length allowed, reported, and only then counts as
    // written. A block begun stays at the start of the room until it is
    // whole (the room always holds a whole block: only whole blocks are
    // committed before the last one).
    UINT nBegun = 0;   // bytes of the block begun, at the start of the room
    for (;;) {
        UINT nRoom = 0;
        BYTE* pRoom = writer.Room(nRoom);
        UINT nRead = 0;
        if (nRoom <= nBegun || !m_pFile->ReadSome(pRoom + nBegun, nRoom - nBegun, nRead, stopRequest.Flag())) {
            const DWORD dwError = nRoom <= nBegun ? ERROR_INSUFFICIENT_BUFFER : GetLastError();
            // A stop asked for while the last blocks went by is a stop, not
            // a break to be tried again.
            const bool bStopped = stopRequest.WasSignalled();
            if (!bStopped || dwError != ERROR_CANCELLED)
                LogFailure(L"GET " + UrlForLog(m_strURL), L"InternetReadFile", dwError);
            return Fail(bStopped ? FailStopped : FailBroken);
        }
        // The body's end gives the last block, however short.
        const bool bEnd = nRead == 0;
        const UINT nHave = nBegun + nRead;
        const UINT nBlocks = bEnd ? (nHave > 0 ? 1 : 0) : nHave / kBlockSize;
        UINT nDone = 0;
        for (UINT nBlock = 0; nBlock < nBlocks; ++nBlock) {
            const UINT nSize = bEnd ? nHave : kBlockSize;
            if (nSize > m_nMaxLength - m_nBytesInFile) {
                writer.Commit(nDone);
                return Fail(FailTooLong);
            }
            nDone += nSize;
            m_nBytesInFile += nSize;
            if (pfnCallback)
                pfnCallback(static_cast<int>(nSize), static_cast<int>(m_nBytesInFile), static_cast<DWORD>(nTotal),
                            pContext);
            if (stopRequest.IsSignalled()) {
                writer.Commit(nDone);
                return Fail(FailStopped);
            }
        }
        writer.Commit(nDone);
        nBegun = nHave - nDone;
        // A connection closed before the declared length is a failed
        // transfer, not a complete one.
        if (bEnd) {
            if (m_nBytesInFile == nTotal) return true;
            return Fail(stopRequest.WasSignalled() ? FailStopped : FailBroken);
        }
    }
}

bool CHttpDownloader::ReceiveToSink(IBodySink& sink)
{
    // Large blocks: a sink costs a call per block, not a write.
    const UINT kSinkBlockSize = 64 * 1024;
    m_nBytesInFile = 0;
    if (!m_pFile) return Fail(FailUnreachable);
    ClearStaleStop();
    m_failure = FailNone;
    try {
        ULONGLONG nDeclared = 0;
        const bool bDeclared = m_pFile->QueryContentLength(nDeclared);
        if (bDeclared && nDeclared > m_nMaxLength) return Fail(FailTooLong);
        if (WaitForSingleObject(m_hStopEvent.Get(), 0) == WAIT_OBJECT_0) return Fail(FailStopped);
        CEventWatch stopRequest(m_hStopEvent.Get());
        std::unique_ptr<BYTE[]> buffer(new BYTE[kSinkBlockSize]);
        for (;;) {
            UINT nRead = 0;
            // What has arrived goes on at once: an answer that breaks then
            // keeps every byte before the break for the sink.
            if (!m_pFile->ReadSome(buffer.get(), kSinkBlockSize, nRead, stopRequest.Flag())) {
                const DWORD dwError = GetLastError();
                const bool bStopped = stopRequest.WasSignalled();
                if (!bStopped || dwError != ERROR_CANCELLED)
                    LogFailure(L"GET " + UrlForLog(m_strURL), L"InternetReadFile", dwError);
                return Fail(bStopped ? FailStopped : FailBroken);
            }
            if (nRead == 0) {
                if (!bDeclared || m_nBytesInFile == nDeclared) return true;
                return Fail(stopRequest.WasSignalled() ? FailStopped : FailBroken);
            }
            if (nRead > m_nMaxLength - m_nBytesInFile || (bDeclared && nRead > nDeclared - m_nBytesInFile))
                return Fail(FailTooLong);
            m_nBytesInFile += nRead;
            if (!sink.Take(buffer.get(), nRead)) return Fail(FailLocal);
            if (stopRequest.IsSignalled()) return Fail(FailStopped);
        }
    } catch (const std::bad_alloc&) {
        return Fail(FailLocal);
    }
}

namespace {
// The handles of a request left before the end of its body, released in
// order on a thread of the system's pool.
struct DetachedRequest {
    std::shared_ptr<CInternetSession> pSession;
    std::unique_ptr<CHttpConnection> pConnection;
    std::unique_ptr<CHttpFile> pFile;   // destroyed first
};

DWORD WINAPI ReleaseDetached(LPVOID pParam)
{
    delete static_cast<DetachedRequest*>(pParam);
    return 0;
}
}

void CHttpDownloader::Close()
{
    if (m_pFile && !m_pFile->IsBodyRead()) {
        // WinINet reads what is left of a body before it lets the request
        // go, to keep the connection; a server that never stops sending would
        // hold this thread for as long as it sends.
        auto* pDetached = new DetachedRequest{ std::move(m_pSession), std::move(m_pConnection), std::move(m_pFile) };
        if (!QueueUserWorkItem(&ReleaseDetached, pDetached, WT_EXECUTELONGFUNCTION)) delete pDetached;
        return;
    }
    m_pFile.reset();
    m_pConnection.reset();
    m_pSession.reset();
}
