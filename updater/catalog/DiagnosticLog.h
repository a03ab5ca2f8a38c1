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

// Appends one line, stamped with the time and the process id.
void LogLine(const CString& strText);
// While one lives (any thread's), lines are gathered in memory and appended
// a few dozen at a time, and all of them once the last one goes: a download
// writes a line per file, and each append costs the system more than the
// transfer of a small file. A killed run may lose its last half second.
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

// A C++ exception as a log line names it: its what() as UTF-8, cut to a
// sane length; pszWhat null for one that is not a std::exception.
CString ExceptionTextForLog(const char* pszWhat);
