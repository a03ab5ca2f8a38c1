// The one decision whether a newer list is offered here: the phased rollout
// (silent runs only), the oldest Windows the release runs on and the
// policy's version prefix.
#include "ReleaseOffer.h"
#include <gtest/gtest.h>

namespace {
ListTerms Rollout(const wchar_t* pszPublished, const wchar_t* pszDays)
{
    ListTerms terms;
    terms.strPublished = pszPublished;
    terms.strRolloutDays = pszDays;
    return terms;
}

OfferConditions Silent(int nToday, double dNumber)
{
    OfferConditions conditions;
    conditions.bHonourRollout = true;
    conditions.nToday = nToday;
    conditions.dRolloutNumber = dNumber;
    return conditions;
}
}

TEST(ReleaseOffer, RolloutDayAndNumberAgainstTheDecision)
{
    // Published 2026-12-01 over 10 days: the install with number n is
    // offered it from day n x 10 on.
    struct Case { int nToday; double dNumber; bool bSilentOffered; } cases[] = {
        { 20261201, 0.0, true },       // day 0, the first installs at once
        { 20261201, 0.05, false },     // day 0 < 0.5
        { 20261202, 0.05, true },      // day 1 >= 0.5
        { 20261203, 0.25, false },     // day 2 < 2.5
        { 20261204, 0.25, true },      // day 3 >= 2.5
        { 20261206, 0.5, true },       // day 5 >= 5, exactly its day
        { 20261210, 0.95, false },     // day 9 < 9.5
        { 20261211, 0.999999, true },  // day 10: every install
        { 20270115, 0.999999, true },  // long after
        { 20261130, 0.0, false },      // the day before publishing
        { 20260301, 0.0, false },      // months before, across the year
    };
    const ListTerms terms = Rollout(L"2026-12-01", L"10");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nToday) + " with " + std::to_string(c.dNumber));
        EXPECT_EQ(c.bSilentOffered ? OfferOpen : OfferNotYetRolledOut,
                  DecideListOffer(L"1.1.0", terms, Silent(c.nToday, c.dNumber)));
        OfferConditions wizard = Silent(c.nToday, c.dNumber);
        wizard.bHonourRollout = false;
        EXPECT_EQ(OfferOpen, DecideListOffer(L"1.1.0", terms, wizard)) << "the wizard always offers";
    }
}

TEST(ReleaseOffer, AnUnreadableRolloutHoldsTheSilentRunsBackTheWizardStillOffers)
{
    struct Case { const char* what; ListTerms terms; bool bHeld; } cases[] = {
        { "no rollout", ListTerms(), false },
        { "published alone", Rollout(L"2026-12-20", L""), false },
        { "a rollout that has run its days", Rollout(L"2026-11-01", L"5"), false },
        { "days in words", Rollout(L"2026-11-01", L"abc"), true },
        { "0 days", Rollout(L"2026-11-01", L"0"), true },
        { "31 days", Rollout(L"2026-11-01", L"31"), true },
        { "negative days", Rollout(L"2026-11-01", L"-1"), true },
        { "a fraction of days", Rollout(L"2026-11-01", L"7.5"), true },
        { "days after a blank", Rollout(L"2026-11-01", L" 5"), true },
        { "days before a blank", Rollout(L"2026-11-01", L"5 "), true },
        { "days without a date", Rollout(L"", L"5"), true },
        { "a date in words", Rollout(L"garbage", L"5"), true },
        { "no such date", Rollout(L"2026-02-30", L"5"), true },
        { "a date before the system's clock", Rollout(L"1600-12-31", L"5"), true },
        { "the first year", Rollout(L"0001-01-01", L"5"), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CString strWhy;
        EXPECT_EQ(c.bHeld ? OfferUnreadableControl : OfferOpen,
                  DecideListOffer(L"1.1.0", c.terms, Silent(20261201, 0.9), &strWhy));
        EXPECT_EQ(c.bHeld, strWhy.Find(L"held back") >= 0) << WideToUtf8(strWhy);
        if (c.bHeld) {
            EXPECT_GE(strWhy.Find(L"\"" + c.terms.strRolloutDays + L"\""), 0) << "the value is logged";
        }
        OfferConditions wizard = Silent(20261201, 0.9);
        wizard.bHonourRollout = false;
        EXPECT_EQ(OfferOpen, DecideListOffer(L"1.1.0", c.terms, wizard)) << "the wizard always offers";
    }

    // Given empty, the attribute is there: unlike an absent one, it holds back.
    ListTerms given = Rollout(L"2026-11-01", L"");
    given.bRolloutDaysGiven = true;
    EXPECT_EQ(OfferUnreadableControl, DecideListOffer(L"1.1.0", given, Silent(20261201, 0.9)));
}

TEST(ReleaseOffer, AnUnreadableMinimumWindowsHoldsEveryRunBack)
{
    const wchar_t* const kValues[] = { L"6", L"garbage", L"-1.0", L"6.", L".1", L"6.1.7601", L" 6.1", L"6.1 ",
                                       L"10000.0", L"6,1" };
    for (const wchar_t* pszValue : kValues) {
        SCOPED_TRACE(WideToUtf8(pszValue));
        ListTerms terms;
        terms.strMinWindows = pszValue;
        terms.bMinWindowsGiven = true;
        for (bool bSilent : { false, true }) {
            OfferConditions conditions = Silent(20261201, 0.0);
            conditions.bHonourRollout = bSilent;
            conditions.running = { 10, 0 };
            CString strWhy;
            EXPECT_EQ(OfferUnreadableControl, DecideListOffer(L"1.1.0", terms, conditions, &strWhy));
            EXPECT_GE(strWhy.Find(L"min-windows \"" + CString(pszValue) + L"\""), 0) << WideToUtf8(strWhy);
        }
    }
    ListTerms given;
    given.bMinWindowsGiven = true;
    EXPECT_EQ(OfferUnreadableControl, DecideListOffer(L"1.1.0", given, Silent(20261201, 0.0))) << "given empty";
}

TEST(ReleaseOffer, MinimumWindowsAndTargetPrefix)
{
    struct Case {
        const char* what;
        const wchar_t* minWindows;
        WindowsVersion running;
        const wchar_t* prefix;
        const wchar_t* version;
        OfferVerdict nExpected;
    } cases[] = {
        { "an older Windows", L"6.2", { 6, 1 }, L"", L"1.4.0", OfferNeedsNewerWindows },
        { "an older major version", L"10.0", { 6, 3 }, L"", L"1.4.0", OfferNeedsNewerWindows },
        { "exactly the version", L"6.1", { 6, 1 }, L"", L"1.4.0", OfferOpen },
        { "a newer Windows", L"6.1", { 10, 0 }, L"", L"1.4.0", OfferOpen },
        { "no minimum", L"", { 5, 1 }, L"", L"1.4.0", OfferOpen },
        { "an unreadable minimum", L"seven", { 5, 1 }, L"", L"1.4.0", OfferUnreadableControl },
        { "inside the prefix", L"", { 10, 0 }, L"1.4.", L"1.4.7", OfferOpen },
        { "outside the prefix", L"", { 10, 0 }, L"1.4.", L"1.5.0", OfferOutsideTarget },
        { "a prefix that is not a whole component", L"", { 10, 0 }, L"1.4", L"1.40.0", OfferOutsideTarget },
        { "a prefix without its dot, inside", L"", { 10, 0 }, L"1.4", L"1.4.7", OfferOpen },
        { "a prefix without its dot, the version itself", L"", { 10, 0 }, L"1.4", L"1.4", OfferOpen },
        { "a prefix longer than the version", L"", { 10, 0 }, L"1.4.", L"1.4", OfferOutsideTarget },
        { "outside the prefix and on an older Windows", L"10.0", { 6, 1 }, L"1.4.", L"2.0.0", OfferOutsideTarget },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListTerms terms;
        terms.strMinWindows = c.minWindows;
        for (bool bSilent : { false, true }) {
            OfferConditions conditions = Silent(20261201, 0.5);
            conditions.bHonourRollout = bSilent;
            conditions.running = c.running;
            conditions.strTargetVersionPrefix = c.prefix;
            EXPECT_EQ(c.nExpected, DecideListOffer(c.version, terms, conditions));
        }
    }
}

TEST(ReleaseOffer, DaysBetweenDates)
{
    EXPECT_EQ(0, DaysBetween(20261201, 20261201));
    EXPECT_EQ(31, DaysBetween(20261201, 20270101));
    EXPECT_EQ(-1, DaysBetween(20261201, 20261130));
    EXPECT_EQ(29, DaysBetween(20280201, 20280301)) << "a leap year's February";
}

TEST(ReleaseOffer, ASkippedVersionAndEveryLowerOneAreNotOfferedAHigherOneIs)
{
    struct Case { const wchar_t* pszVersion; const wchar_t* pszSkipped; OfferVerdict nVerdict; } cases[] = {
        { L"1.1.0", L"1.1.0", OfferSkipped },
        { L"1.1", L"1.1.0", OfferSkipped },     // the same version, written shorter
        { L"1.0.5", L"1.1.0", OfferSkipped },
        { L"1.1.1", L"1.1.0", OfferOpen },
        { L"1.10.0", L"1.9.0", OfferOpen },     // compared as numbers, not as text
        { L"1.1.0", L"", OfferOpen },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszVersion, c.pszVersion + wcslen(c.pszVersion)) + " with skipped " +
                     std::string(c.pszSkipped, c.pszSkipped + wcslen(c.pszSkipped)));
        OfferConditions conditions;
        conditions.strSkippedVersion = c.pszSkipped;
        CString strWhy;
        EXPECT_EQ(c.nVerdict, DecideListOffer(c.pszVersion, ListTerms(), conditions, &strWhy));
        EXPECT_EQ(c.nVerdict == OfferSkipped, strWhy.Find(L"skipped-version") >= 0);
    }
}
