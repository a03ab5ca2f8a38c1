// The diagnostic log: a few lines for each run of the updater appended to
// config\updater.log in the install folder (GetDiagnosticLogPath in
// Settings.h), so that a failed update says why on the user's machine.
// Lines name requests, statuses, failed system calls with their error codes
// and the files an installation moved; never a secret and never the
// contents of a file. Past 256 KiB the oldest half is dropped. Until
// StartDiagnosticLog is called nothing is written, so code run inside other
// programs (the tests) logs nowhere. It depends on nothing of the settings:
// they log their own failures here.
#pragma once
#include "AfxString.h"

const DWORD kMaxDiagnosticLogBytes = 256 * 1024;

// Where this run's lines go from now on.
void StartDiagnosticLog(const CString& strPath);

// Appends one line, stamped with the time and the process id; it reaches the
// file at once.
void LogLine(const CString& strText);
// Lines that can only come after the run's "end: " line (the reports, sent
// while the run ends) are followed by that end line once more, so that the
// log's last line still says how the run ended.
void KeepEndLineLast();
// A line of the kind a download writes for every file (a request's status,
// the form a file came in): while a CLogBatch lives it may wait up to half a
// second, gathered with others; else as LogLine.
void LogFileLine(const CString& strText);
// While one lives (any thread's), lines are handed to a writer thread, so
// that the threads that log never wait on the file: a download writes a line
// per file, and each append costs the system more than the transfer of a
// small file. Every line is in the file once the last one goes.
class CLogBatch {
public:
    CLogBatch();
    ~CLogBatch();
    CLogBatch(const CLogBatch&) = delete;
    CLogBatch& operator=(const CLogBatch&) = delete;
};

// For a run that ends at once, without its destructors: appends the lines
// a batch has gathered and then this one. It waits for no thread that may
// never let go of the batch (a crashed one): their lines are then lost, the
// last line never is.
void LogFinalLine(const CString& strText);

// "<what>: <call> failed with error <code>".
void LogFailure(const CString& strWhat, const wchar_t* pszCall, DWORD dwError);

// A value from outside (a list, a server) as the log shows it: quoted, cut
// to nMaxShown characters, without control characters.
CString QuotedForLog(const CString& strValue, int nMaxShown);

// A C++ exception as a log line names it: its what() as UTF-8, cut to a
// sane length; pszWhat null for one that is not a std::exception.
CString ExceptionTextForLog(const char* pszWhat);
