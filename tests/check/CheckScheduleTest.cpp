// When "/check" answers from the answer it remembered: within the interval
// and its delay, for the version it was asked for; the times are the
// test's own, as the settings keep them.
#include "CheckSchedule.h"
#include <gtest/gtest.h>

namespace {
const long long kHour = 3600;
// The tests pass the present time in as this value plus an offset, so no result depends on the
// machine's clock.
const long long kAskedAt = 1800000000;   // the last ask, in seconds since 1970

// Takes values outside the normal range too: the cases pass -1 as the answer for none kept, and -1
// as the delay for one not drawn.
RememberedCheck Asked(int nAnswer, const wchar_t* pszVersion, long long nDelay)
{
    RememberedCheck remembered;
    remembered.nAskedAt = kAskedAt;
    remembered.nAnswer = nAnswer;
    remembered.strVersion = pszVersion;
    remembered.nDelaySeconds = nDelay;
    return remembered;
}
}

TEST(CheckSchedule, TheRememberedAnswerStandsForTheIntervalAndItsDelayForTheSameVersion)
{
    struct Case {
        const char* what;
        RememberedCheck remembered;
        // Seconds from the ask to the present; -60 puts the ask a minute into the future.
        long long nSinceAsked;
        int nIntervalHours;
        const wchar_t* installed;
        bool bRemembered;
        // A part of the reason is enough, as it is searched for and not compared whole.
        const wchar_t* logged;
    } cases[] = {
        { "just asked", Asked(1, L"1.0.0", 0), 60, 10, L"1.0.0", true, L"answers 1 as the server did then" },
        { "a 0 is remembered too", Asked(0, L"1.0.0", 0), 60, 10, L"1.0.0", true, L"answers 0" },
        { "the interval has passed, no delay", Asked(1, L"1.0.0", 0), 10 * kHour, 10, L"1.0.0", false, L"asks the server" },
        { "within the kept delay", Asked(1, L"1.0.0", 1800), 10 * kHour + 1799, 10, L"1.0.0", true, L"a delay of 1800 s" },
        { "the kept delay has passed", Asked(1, L"1.0.0", 1800), 10 * kHour + 1800, 10, L"1.0.0", false, L"asks the server" },
        { "the longest delay, a tenth", Asked(1, L"1.0.0", 3600), 10 * kHour + 3599, 10, L"1.0.0", true, L"a delay of 3600 s" },
        { "a delay past a tenth counts as none", Asked(1, L"1.0.0", 3601), 10 * kHour, 10, L"1.0.0", false, L"a delay of 0 s" },
        { "a delay that was never drawn", Asked(1, L"1.0.0", -1), 10 * kHour, 10, L"1.0.0", false, L"asks the server" },
        { "the installed version changed", Asked(1, L"1.0.0", 0), 60, 10, L"1.1.0", false, L"was for version 1.0.0, the installed one is 1.1.0" },
        { "a 0 for another version is dropped too", Asked(0, L"1.0.0", 0), 60, 10, L"1.1.0", false, L"dropped" },
        { "no answer kept", Asked(-1, L"1.0.0", 0), 60, 10, L"1.0.0", false, L"no answer remembered" },
        { "no time kept", [] { RememberedCheck r = Asked(1, L"1.0.0", 0); r.nAskedAt = -1; return r; }(), 60, 10, L"1.0.0", false,
          L"no answer remembered" },
        { "a version that is no version", Asked(1, L"1.0.0\r\n", 0), 60, 10, L"1.0.0", false, L"no answer remembered" },
        { "an ask in the future", Asked(1, L"1.0.0", 0), -60, 10, L"1.0.0", false, L"in the future" },
        { "no interval", Asked(1, L"1.0.0", 0), 60, 0, L"1.0.0", false, L"no interval" },
        { "the longest interval", Asked(1, L"1.0.0", 0), 8759 * kHour, 8760, L"1.0.0", true, L"answers 1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CString strWhy;
        // The end is exclusive: 10 hours are 36000 s, so with a delay of 1800 s the answer stands
        // at 37799 and has lapsed at 37800. A delay of 3601 s exceeds the tenth, 3600, and counts
        // as 0, so that answer has lapsed at 36000 already.
        EXPECT_EQ(c.bRemembered, IsRememberedAnswerValid(c.remembered, kAskedAt + c.nSinceAsked, c.nIntervalHours,
                                                         c.installed, strWhy));
        EXPECT_NE(-1, strWhy.Find(c.logged)) << std::wstring(strWhy.GetString());
    }
    // A tenth of an hour is 360 s, so the limit is 360 times the hours. The last line holds this
    // for the longest interval, where the result is 3153600.
    EXPECT_EQ(3600, MaxCheckDelaySeconds(10));
    EXPECT_EQ(360, MaxCheckDelaySeconds(1));
    EXPECT_EQ(8760 * 360, MaxCheckDelaySeconds(8760));
}
