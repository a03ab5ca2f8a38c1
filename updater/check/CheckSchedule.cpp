/*
 * Decides whether a check may repeat the last answer or has to ask the server, with all state kept
 * in the settings between runs. AnswerFromSchedule loads that state, supplies a delay if none is
 * usable and lets IsRememberedAnswerValid judge it. After a real ask RememberCheck stores the new
 * answer and draws the next delay. An empty time marks the state as void, and the other functions
 * rely on that.
 */
#include "CheckSchedule.h"
#include "DiagnosticLog.h"
#include "RandomDraw.h"
#include "Settings.h"
#include "UpdatePolicy.h"
#include "Version.h"

const wchar_t kCheckIntervalKey[] = L"CheckIntervalHours";
const wchar_t kLastCheckTimeKey[] = L"last-check-time";
const wchar_t kLastCheckAnswerKey[] = L"last-check-answer";
const wchar_t kLastCheckVersionKey[] = L"last-check-version";
const wchar_t kCheckDelayKey[] = L"check-delay-seconds";

namespace {
const long long kSecondsPerHour = 3600;

// Decimal digits only, at most 12 of them (far beyond any time or delay
// kept here); -1 otherwise.
long long ReadCount(const CString& strText)
{
    // Twelve digits fit a long long with room to spare, so the loop needs no overflow test. Signs
    // and blanks are refused as well, so -1 can only mean unreadable.
    if (strText.IsEmpty() || strText.GetLength() > 12) return -1;
    long long nValue = 0;
    for (int i = 0; i < strText.GetLength(); ++i) {
        if (strText[i] < L'0' || strText[i] > L'9') return -1;
        nValue = nValue * 10 + (strText[i] - L'0');
    }
    return nValue;
}

CString CountText(long long nValue)
{
    CString strText;
    strText.Format(L"%lld", nValue);
    return strText;
}

long long DrawDelay(int nIntervalHours)
{
    const long long nMax = MaxCheckDelaySeconds(nIntervalHours);
    const unsigned nRandom = DrawSpreadingNumber(L"schedule", L"delay");
    // The added 1 makes the longest delay itself possible and keeps the divisor from being 0 when
    // the interval is 0. For 24 hours the result lies between 0 and 8640.
    return static_cast<long long>(nRandom % static_cast<unsigned>(nMax + 1));
}

bool IsDelayUsable(long long nDelay, int nIntervalHours)
{
    return nDelay >= 0 && nDelay <= MaxCheckDelaySeconds(nIntervalHours);
}
}

long long MaxCheckDelaySeconds(int nIntervalHours)
{
    // kSecondsPerHour makes this a long long product. 24 hours give 86400 / 10 = 8640 seconds, 1
    // hour gives 360.
    return nIntervalHours * kSecondsPerHour / 10;
}

long long CurrentUnixTime()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER n;
    n.LowPart = now.dwLowDateTime;
    n.HighPart = now.dwHighDateTime;
    const unsigned long long kUnixEpoch = 116444736000000000ULL;   // 1970-01-01 in 100 ns since 1601
    // A clock set before 1970 gives 0, since the unsigned subtraction would wrap to a huge time.
    // The division turns units of 100 ns into seconds.
    return n.QuadPart < kUnixEpoch ? 0 : static_cast<long long>((n.QuadPart - kUnixEpoch) / 10000000ULL);
}

int GetCheckIntervalHours()
{
    const int nPolicy = GetUpdatePolicy().nCheckIntervalHours;
    // A policy of 0 also wins here, so a user's interval cannot bring the schedule back.
    if (nPolicy >= 0) return nPolicy;
    const CString strSetting = ReadSetting(kCheckIntervalKey, L"");
    if (strSetting.IsEmpty()) return 0;
    const long long nHours = ReadCount(strSetting);
    if (nHours < 0 || nHours > kMaxCheckIntervalHours) {
        CString strLine;
        strLine.Format(L"schedule: the setting %s \"%s\" is no number of hours from 0 to %d; every /check asks",
                       kCheckIntervalKey, strSetting.Left(20).GetString(), kMaxCheckIntervalHours);
        LogLine(strLine);
        return 0;
    }
    return static_cast<int>(nHours);
}

RememberedCheck ReadRememberedCheck()
{
    RememberedCheck remembered;
    remembered.nAskedAt = ReadCount(ReadSetting(kLastCheckTimeKey, L""));
    const CString strAnswer = ReadSetting(kLastCheckAnswerKey, L"");
    // Only the exact texts "0" and "1" count; anything else becomes -1 and voids the remembered
    // answer.
    remembered.nAnswer = strAnswer == L"0" ? 0 : strAnswer == L"1" ? 1 : -1;
    remembered.strVersion = ReadSetting(kLastCheckVersionKey, L"");
    remembered.nDelaySeconds = ReadCount(ReadSetting(kCheckDelayKey, L""));
    return remembered;
}

// The tests run from missing data to timing, and the first that fails supplies strWhy. Versions
// are compared as text, so "2" and "2.0.0" differ here although CompareVersions calls them equal;
// the cost is one extra ask.
bool IsRememberedAnswerValid(const RememberedCheck& remembered, long long nNow, int nIntervalHours,
                             const CString& strInstalledVersion, CString& strWhy)
{
    if (nIntervalHours <= 0) {
        strWhy = L"schedule: no interval; asks the server";
        return false;
    }
    if (remembered.nAskedAt < 0 || remembered.nAnswer < 0 || !IsVersionNumberText(remembered.strVersion)) {
        strWhy = L"schedule: no answer remembered; asks the server";
        return false;
    }
    // An update installed (or undone) since: what was offered then says
    // nothing about now.
    if (remembered.strVersion != strInstalledVersion) {
        strWhy = L"schedule: the remembered answer was for version " + remembered.strVersion + L", the installed one is " +
                 strInstalledVersion + L": dropped; asks the server";
        return false;
    }
    // Without this test an answer dated ahead of the clock would stand until the clock had caught
    // up and the interval had passed as well.
    if (remembered.nAskedAt > nNow) {
        strWhy = L"schedule: the last ask lies in the future (the clock was set back); asks the server";
        return false;
    }
    const long long nDelay = IsDelayUsable(remembered.nDelaySeconds, nIntervalHours) ? remembered.nDelaySeconds : 0;
    // Asked at 1000000 with 24 hours and a delay of 600, the answer is due at 1000000 + 86400 +
    // 600 = 1087000. At 1086999 it still stands; at 1087000 the server is asked.
    const long long nDue = remembered.nAskedAt + nIntervalHours * kSecondsPerHour + nDelay;
    const long long nSince = nNow - remembered.nAskedAt;
    CString strTimes;
    strTimes.Format(L"the last ask was %lld s ago; the interval is %d hours plus a delay of %lld s", nSince,
                    nIntervalHours, nDelay);
    if (nNow >= nDue) {
        strWhy = L"schedule: " + strTimes + L": asks the server";
        return false;
    }
    strWhy.Format(L"schedule: %s: answers %d as the server did then, without asking", strTimes.GetString(),
                  remembered.nAnswer);
    return true;
}

bool AnswerFromSchedule(int nIntervalHours, const CString& strInstalledVersion, int& nAnswer)
{
    RememberedCheck remembered = ReadRememberedCheck();
    // Drawn once per interval and kept: a delay drawn anew at every run
    // would make an early ask ever more likely.
    if (!IsDelayUsable(remembered.nDelaySeconds, nIntervalHours)) {
        // Also reached when the interval was shortened and the kept delay now exceeds a tenth of
        // it.
        remembered.nDelaySeconds = DrawDelay(nIntervalHours);
        WriteSetting(kCheckDelayKey, CountText(remembered.nDelaySeconds));
    }
    CString strWhy;
    const bool bRemembered = IsRememberedAnswerValid(remembered, CurrentUnixTime(), nIntervalHours, strInstalledVersion, strWhy);
    LogLine(strWhy);
    // nAnswer is left untouched when the server is to be asked, so the caller must test the return
    // value first.
    if (bRemembered) nAnswer = remembered.nAnswer;
    return bRemembered;
}

// Clears the old time before anything else, so a new answer is never paired with it. The chain
// stops at the first write that fails, and the time then stays empty unless clearing it was what
// failed. An nAnswer other than 1 is kept as 0.
void RememberCheck(int nAnswer, const CString& strInstalledVersion, int nIntervalHours)
{
    // The time last: a run killed half-way leaves an answer without its
    // time, which counts as none.
    const bool bWritten = WriteSetting(kLastCheckTimeKey, L"") &&
                          WriteSetting(kLastCheckAnswerKey, nAnswer == 1 ? L"1" : L"0") &&
                          WriteSetting(kLastCheckVersionKey, strInstalledVersion) &&
                          WriteSetting(kCheckDelayKey, CountText(DrawDelay(nIntervalHours))) &&
                          WriteSetting(kLastCheckTimeKey, CountText(CurrentUnixTime()));
    if (!bWritten) LogLine(L"schedule: the answer could not be kept; the next /check asks again");
}

void ForgetRememberedCheck()
{
    // The empty time alone voids the answer. Version and delay stay behind: the delay may still be
    // used, and RememberCheck overwrites both.
    WriteSetting(kLastCheckTimeKey, L"");
    WriteSetting(kLastCheckAnswerKey, L"");
}
