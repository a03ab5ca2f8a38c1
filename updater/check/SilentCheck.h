// The answer of "/check": 1 when an update is on offer, 0 otherwise, also
// when the check has not ended within the time it is given.
#pragma once
#include "EventReport.h"
#include "UpdateCheck.h"

// Runs the check (CheckForAnswer, no prompts) on a worker thread and waits
// up to dwMilliseconds for it. A late worker is cut off first, so that
// nothing it does afterwards can change the answer; it ends by itself. The
// observer is told on the worker, which may outlive the wait: it must live
// as long as the process. report is what the check ended in, for its event
// report.
int AnswerUpdateCheck(const CheckSettings& settings, DWORD dwMilliseconds, ICheckObserver& observer,
                      UpdateEvent& report);
