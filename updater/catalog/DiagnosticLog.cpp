#include "DiagnosticLog.h"
#include "AfxHandle.h"
#include "AfxMutexHold.h"
#include "FileBytes.h"
#include "FolderTree.h"
#include "LinkCheck.h"
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <string>

namespace {
CString g_strLogPath;

// Runs of the updater in one folder may write at once, also from other
// sessions (an installation started for another user, a service): the name
// is in the global namespace, like the updater's other locks. The mutex is
// made once and kept for the process: a download writes a line per file.
HANDLE LogMutex()
{
    static const HANDLE s_hMutex = CreateMutexW(nullptr, FALSE, L"Global\\QuilloraUpdaterLog");
    return s_hMutex;
}

std::string ToUtf8(const CString& strText)
{
    const int nBytes = WideCharToMultiByte(CP_UTF8, 0, strText, strText.GetLength(), nullptr, 0, nullptr, nullptr);
    std::string bytes(nBytes > 0 ? nBytes : 0, '\0');
    if (nBytes > 0) WideCharToMultiByte(CP_UTF8, 0, strText, strText.GetLength(), &bytes[0], nBytes, nullptr, nullptr);
    return bytes;
}

bool WriteWhole(const CString& strPath, const std::string& bytes)
{
    CHandle hFile(CreateFileW(strPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!hFile || hFile.Get() == INVALID_HANDLE_VALUE) return false;
    DWORD dwWritten = 0;
    return bytes.empty() || (WriteFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr) &&
                             dwWritten == bytes.size());
}

// Keeps the newer half of the log, from the first whole line on.
void DropOldestHalf(const CString& strPath)
{
    std::string bytes;
    if (!ReadWholeFile(strPath, 64 * 1024 * 1024, bytes, nullptr, true)) return;
    size_t nStart = bytes.find('\n', bytes.size() / 2);
    nStart = nStart == std::string::npos ? bytes.size() : nStart + 1;
    const CString strNewer = strPath + L".new";
    if (WriteWhole(strNewer, bytes.substr(nStart))) MoveFileExW(strNewer, strPath, MOVEFILE_REPLACE_EXISTING);
    else DeleteFileW(strNewer);
}

void Append(const CString& strPath, const std::string& line)
{
    // A log that is, or lies behind, a link is not written: its target may
    // be any file, and the writer may be a system process. What the check
    // itself would log is dropped, not appended through the same check.
    static thread_local bool s_bChecking = false;
    if (s_bChecking) return;
    const CString strFolder = strPath.Left(strPath.ReverseFind(L'\\'));
    s_bChecking = true;
    const bool bLink = IsLinkPath(strPath) || IsLinkPath(strFolder) || LeadsElsewhere(strFolder) || LeadsElsewhere(strPath);
    s_bChecking = false;
    if (bLink) return;
    const long long nBytes = GetFileBytes(strPath);
    if (nBytes >= 0 && static_cast<unsigned long long>(nBytes) + line.size() > kMaxDiagnosticLogBytes) DropOldestHalf(strPath);
    // The log's own folder (the install's config folder) may not be there yet.
    if (nBytes < 0) CreateDirectoryW(strFolder, nullptr);
    CHandle hFile(CreateFileW(strPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr));
    if (!hFile || hFile.Get() == INVALID_HANDLE_VALUE) return;   // the log is the place failures would go
    DWORD dwWritten = 0;
    WriteFile(hFile, line.data(), static_cast<DWORD>(line.size()), &dwWritten, nullptr);
}
}

namespace {
CString StampedLine(const CString& strText);

CLockPatience g_logPatience(2000, 20);

void AppendLocked(const std::string& lines)
{
    CMutexHold lock(LogMutex(), g_logPatience.WaitMs());
    if (g_logPatience.Note(lock)) {
        Append(g_strLogPath, ToUtf8(StampedLine(L"log: another process holds the log's lock past 2000 ms; this run "
                                                L"waits for it only briefly from now on")));
    }
    Append(g_strLogPath, lines);
}

// How long a line per file may wait for others to be written with it.
const DWORD kPerFileDelayMs = 500;

// While a CLogBatch lives, lines go to a writer thread of the log, so that
// no lane of a download waits on the file: a line that says what happened
// reaches the file at once, a line per file within half a second.
class CLogWriter {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nScopes++ > 0) return;
        m_bEnding = false;
        try {
            m_thread = std::thread([this] { WriteLoop(); });
            m_bThread = true;
        } catch (const std::system_error&) {
            m_bThread = false;   // lines are then appended by whoever logs
        }
    }
    void Close()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (--m_nScopes > 0) return;
        m_bEnding = true;
        m_cvLines.notify_all();
        const bool bThread = m_bThread;
        m_bThread = false;
        lock.unlock();
        if (bThread) m_thread.join();
        Flush();
    }
    // False when no writer runs: the caller appends the line itself.
    bool Queue(const std::string& line, bool bAtOnce)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bThread) return false;
        if (m_lines.empty()) m_dwFirst = GetTickCount();
        m_lines += line;
        m_bAtOnce = m_bAtOnce || bAtOnce;
        if (m_bAtOnce) m_cvLines.notify_all();
        return true;
    }
    // What is gathered, taken without waiting long for a thread that may
    // never let go (a crashed one): empty then.
    std::string TakeGatheredQuickly()
    {
        std::string lines;
        for (int nTry = 0; nTry < 50; ++nTry) {
            if (m_mutex.try_lock()) {
                lines.swap(m_lines);
                m_mutex.unlock();
                break;
            }
            Sleep(10);
        }
        return lines;
    }
    // Appends what is gathered, from the calling thread.
    void Flush()
    {
        std::lock_guard<std::mutex> writing(m_writeMutex);
        std::string lines;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            lines.swap(m_lines);
            m_bAtOnce = false;
        }
        if (!lines.empty() && !g_strLogPath.IsEmpty()) AppendLocked(lines);
    }

private:
    void WriteLoop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_bEnding) {
            if (m_lines.empty()) {
                m_cvLines.wait_for(lock, std::chrono::milliseconds(kPerFileDelayMs));
                continue;
            }
            const DWORD dwAge = GetTickCount() - m_dwFirst;
            if (!m_bAtOnce && dwAge < kPerFileDelayMs) {
                m_cvLines.wait_for(lock, std::chrono::milliseconds(kPerFileDelayMs - dwAge));
                continue;
            }
            lock.unlock();
            Flush();
            lock.lock();
        }
    }

    std::mutex m_mutex;            // the fields below
    std::mutex m_writeMutex;       // one append at a time, in order
    std::condition_variable m_cvLines;
    std::thread m_thread;
    bool m_bThread = false;
    bool m_bEnding = false;
    int m_nScopes = 0;
    std::string m_lines;
    bool m_bAtOnce = false;        // a line that must not wait is among them
    DWORD m_dwFirst = 0;           // when the oldest of them came
};

CLogWriter& TheWriter()
{
    // Never destroyed: a run may end while a download's batch still lives.
    static CLogWriter* const s_pWriter = new CLogWriter;
    return *s_pWriter;
}

void Write(const std::string& line, bool bAtOnce)
{
    if (TheWriter().Queue(line, bAtOnce)) return;
    // Behind what a writer that just ended may still hold.
    TheWriter().Flush();
    AppendLocked(line);
}

CString StampedLine(const CString& strText)
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    CString strLine;
    strLine.Format(L"%04u-%02u-%02u %02u:%02u:%02u [%lu] ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                   now.wSecond, GetCurrentProcessId());
    CString strOneLine = strText;
    strOneLine.Replace(L'\r', L' ');
    strOneLine.Replace(L'\n', L' ');
    return strLine + strOneLine + L"\r\n";
}

std::mutex g_endLineMutex;
CString g_strEndLine;        // the run's "end: " line, once written
bool g_bEndLineLast = false;

void NoteEndLine(const CString& strText)
{
    std::lock_guard<std::mutex> lock(g_endLineMutex);
    g_bEndLineLast = strText.Left(5) == L"end: ";
    if (g_bEndLineLast) g_strEndLine = strText;
}

void LogStamped(const CString& strText, bool bAtOnce)
{
    if (g_strLogPath.IsEmpty()) return;
    NoteEndLine(strText);
    const DWORD dwLastError = GetLastError();
    Write(ToUtf8(StampedLine(strText)), bAtOnce);
    SetLastError(dwLastError);
}
}

CLogBatch::CLogBatch()
{
    TheWriter().Open();
}

CLogBatch::~CLogBatch()
{
    TheWriter().Close();
}

void StartDiagnosticLog(const CString& strPath)
{
    g_strLogPath = strPath;
}

void LogLine(const CString& strText)
{
    LogStamped(strText, true);
}

void KeepEndLineLast()
{
    CString strEnd;
    {
        std::lock_guard<std::mutex> lock(g_endLineMutex);
        if (g_bEndLineLast) return;
        strEnd = g_strEndLine;
    }
    if (!strEnd.IsEmpty()) LogLine(strEnd);
}

void LogFileLine(const CString& strText)
{
    LogStamped(strText, false);
}

void LogFinalLine(const CString& strText)
{
    if (g_strLogPath.IsEmpty()) return;
    AppendLocked(TheWriter().TakeGatheredQuickly() + ToUtf8(StampedLine(strText)));
}

void LogFailure(const CString& strWhat, const wchar_t* pszCall, DWORD dwError)
{
    CString strLine;
    strLine.Format(L"%s: %s failed with error %lu", strWhat.GetString(), pszCall, dwError);
    LogLine(strLine);
}

CString QuotedForLog(const CString& strValue, int nMaxShown)
{
    CString strShown = L"\"";
    for (int i = 0; i < strValue.GetLength() && i < nMaxShown; ++i) {
        const wchar_t ch = strValue[i];
        strShown += ch < L' ' || ch == 0x7F ? L'?' : ch;
    }
    return strShown + (strValue.GetLength() > nMaxShown ? L"...\"" : L"\"");
}

CString ExceptionTextForLog(const char* pszWhat)
{
    if (!pszWhat) return L"not a std::exception";
    const CString strWhat = Utf8ToWide(std::string(pszWhat, strnlen(pszWhat, 200)));
    return strWhat.IsEmpty() ? CString(L"(no text)") : strWhat;
}
