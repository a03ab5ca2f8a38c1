// When "/check" asks the server. With an interval (CheckIntervalHours, the
// machine policy's or the setting's) it asks at most once per interval plus
// a delay of up to a tenth of it, drawn once per interval and kept, so that
// installs started at the same hour spread their asks; in between it gives
// the answer it got last, while the installed version is still the one it
// was asked for. The wizard always asks.
#pragma once
#include "AfxString.h"

// Keys in section "Settings".
extern const wchar_t kCheckIntervalKey[];      // the user's interval in hours
extern const wchar_t kLastCheckTimeKey[];      // seconds since 1970-01-01 UTC
extern const wchar_t kLastCheckAnswerKey[];    // 0 or 1
extern const wchar_t kLastCheckVersionKey[];   // the installed version then
extern const wchar_t kCheckDelayKey[];         // the kept delay, in seconds

// The answer the last ask got, as the settings keep it; every field that
// cannot be read is -1 (or empty).
struct RememberedCheck {
    long long nAskedAt = -1;        // seconds since 1970-01-01 UTC
    int nAnswer = -1;               // 0 or 1
    CString strVersion;             // the installed version when it was asked
    long long nDelaySeconds = -1;   // added to the interval
};

// The interval in hours: the machine policy's when it sets one, else the
// setting's; 0 (every "/check" asks) when neither is a number from 0 to
// kMaxCheckIntervalHours, which the log says for the setting.
int GetCheckIntervalHours();

// The longest delay an interval gets: a tenth of it.
long long MaxCheckDelaySeconds(int nIntervalHours);

RememberedCheck ReadRememberedCheck();

// Whether the remembered answer still stands at nNow (seconds since 1970
// UTC) for the installed version. strWhy receives the log's line either way.
// A kept delay beyond a tenth of the interval counts as none drawn.
bool IsRememberedAnswerValid(const RememberedCheck& remembered, long long nNow, int nIntervalHours,
                             const CString& strInstalledVersion, CString& strWhy);

// The answer to give without asking, when the schedule says so: false when
// the server is to be asked. A missing or unusable delay is drawn and kept
// first. Says which in the log.
bool AnswerFromSchedule(int nIntervalHours, const CString& strInstalledVersion, int& nAnswer);

// After an ask that read the list: keeps its time, answer and version, and
// draws the delay of the next interval.
void RememberCheck(int nAnswer, const CString& strInstalledVersion, int nIntervalHours);

// Drops the remembered answer, so that the next "/check" asks.
void ForgetRememberedCheck();

// The system clock in seconds since 1970-01-01 UTC.
long long CurrentUnixTime();
