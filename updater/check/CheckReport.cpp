/*
 * Turns the result of a check into an event to report. IsCheckFailure picks between the two
 * shapes, and only failures carry the list's status and error; a time-out has no result to read
 * and is built separately.
 */
#include "CheckReport.h"

namespace {
const wchar_t* FailureReason(const CheckResult& result)
{
    switch (result.nOutcome) {
    // One outcome, two reasons: a nonzero status in the result tells a refused list from a server
    // that gave none.
    case CheckConnectFailed: return result.dwListStatus != 0 ? L"list-status" : L"unreachable";
    case CheckDownloadFailed: return L"list-download";
    case CheckListUntrusted: return L"list-untrusted";
    default: return L"list-unusable";
    }
}
}

bool IsCheckFailure(CheckOutcome nOutcome)
{
    // Names the outcomes that are not failures, so an outcome added later counts as a failure,
    // with "list-unusable" as its reason, until it is listed here.
    return nOutcome != CheckNoUpdate && nOutcome != CheckUpdateOffered && nOutcome != CheckTurnedOff;
}

UpdateEvent CheckReport(const CheckResult& result, const CString& strInstalled)
{
    UpdateEvent event;
    event.pszStage = L"check";
    event.strInstalled = strInstalled;
    if (IsCheckFailure(result.nOutcome)) {
        event.pszEvent = L"failure";
        event.pszReason = FailureReason(result);
        event.dwStatus = result.dwListStatus;
        event.dwError = result.dwListError;
        return event;
    }
    event.pszEvent = L"check";
    if (result.nOutcome == CheckUpdateOffered) event.strOffered = result.strVersion;
    if (result.nOutcome == CheckTurnedOff) event.pszReason = L"turned-off";
    return event;
}

UpdateEvent CheckTimeoutReport(const CString& strInstalled)
{
    UpdateEvent event;
    event.pszEvent = L"failure";
    event.pszStage = L"check";
    event.strInstalled = strInstalled;
    event.pszReason = L"time-out";
    event.dwError = ERROR_TIMEOUT;
    return event;
}
