// Event reports: after a check answers, an update is downloaded, installed
// or discarded, and after any of them fails, one small POST goes to the
// report URL (ReportSettings.h), so that an administrator can see which
// machines updated. The body is application/x-www-form-urlencoded, ASCII,
// at most kMaxReportBodyBytes:
//   event=install&id=<install id>&updater=1.0&installed=1.0.0&offered=1.1.0
//   &stage=install&reason=&error=0&status=0
// Every value is bounded here: the names are a fixed vocabulary, versions
// that are not digits and dots of a sane length go as "?", numbers are
// decimal. Never a path, a URL, a user or machine name.
//
// Reports are sent in order on a thread of the system's pool, never retried,
// and never touch a window. A run spends at most kReportBudgetMs on them in
// all: each send gets what is left as its time-out, and the end of the run
// waits for the ones still under way no longer than that. A report that
// fails is logged with its call and error code and changes nothing else.
#pragma once
#include "AfxString.h"
#include <string>

const DWORD kReportBudgetMs = 3000;
const size_t kMaxReportBodyBytes = 512;

struct UpdateEvent {
    const wchar_t* pszEvent = L"";    // check, download, install, discard, failure
    const wchar_t* pszStage = L"";    // check, download, install
    CString strInstalled;             // the version installed before the step
    CString strOffered;               // the version offered, downloaded or installed; empty when none
    const wchar_t* pszReason = L"";   // why a failure or discard happened; empty otherwise
    DWORD dwError = 0;                // the system or WinINet error of the failed call
    DWORD dwStatus = 0;               // the HTTP status of a refused request
};

// The body of one report.
std::string ReportBody(const UpdateEvent& event, const CString& strInstallId);

// Queues the report when reports are on (a report URL and an install id);
// returns at once.
void SendEventReport(const UpdateEvent& event);

// At the end of a run: waits for the queued reports, at most for what is
// left of the run's kReportBudgetMs.
void FinishEventReports();
