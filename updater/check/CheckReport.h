// The event report of a check: what "/check" answered, or why the check of
// any run failed.
#pragma once
#include "EventReport.h"
#include "UpdateCheck.h"

// A check that could not end in an answer from the server's list.
bool IsCheckFailure(CheckOutcome nOutcome);

// "check" (the version on offer, empty when none) or, for a failed check,
// "failure" at stage "check" with its reason, status and error.
UpdateEvent CheckReport(const CheckResult& result, const CString& strInstalled);

// A check that did not end within its time.
UpdateEvent CheckTimeoutReport(const CString& strInstalled);
