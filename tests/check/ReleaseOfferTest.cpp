// The one decision whether a newer list is offered here: the phased rollout
// (silent runs only), the oldest Windows the release runs on and the
// policy's version prefix.
#include "ReleaseOffer.h"
#include <gtest/gtest.h>

namespace {
// Sets just the two texts. The flags that say an attribute was given keep their defaults, so an
// empty text here stands for an absent attribute.
ListTerms Rollout(const wchar_t* pszPublished, const wchar_t* pszDays)
{
    ListTerms terms;
    terms.strPublished = pszPublished;
    terms.strRolloutDays = pszDays;
    return terms;
}

// nToday is a date written as yyyymmdd, dNumber the install's place in the rollout, in these tests
// from 0.0 to 0.999999. The skip, the target prefix and the installed and running versions keep
// their defaults until a test sets them.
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
    // offered it from day floor(n x 10) on, so the day of publishing
    // already reaches the first tenth and day 9 every install.
    struct Case { int nToday; double dNumber; bool bSilentOffered; } cases[] = {
        { 20261201, 0.0, true },       // day 0, the first installs at once
        { 20261201, 0.05, true },      // day 0 reaches 0.05 x 10 = 0.5
        { 20261201, 0.099999, true },  // the whole first tenth on day 0
        { 20261201, 0.1, false },      // the second tenth waits for day 1
        { 20261202, 0.1, true },
        { 20261202, 0.199999, true },
        { 20261202, 0.2, false },
        { 20261203, 0.25, true },      // day 2 >= floor(2.5)
        { 20261203, 0.3, false },
        { 20261206, 0.5, true },       // day 5, exactly its day
        { 20261206, 0.6, false },
        { 20261210, 0.95, true },      // day 9, the last day: every install
        { 20261210, 0.999999, true },
        { 20261209, 0.899999, true },  // day 8
        { 20261209, 0.9, false },
        { 20261211, 0.999999, true },  // day 10 and on
        { 20270115, 0.999999, true },  // long after
        { 20261130, 0.0, false },      // the day before publishing
        { 20260301, 0.0, false },      // months before, across the year
    };
    // Days have to be counted on the calendar: 20270115 is 45 days after publishing, though the
    // two numbers differ by 8914. Before publishing the count is negative and so below floor(0.0 x
    // 10) = 0, which makes even number 0.0 wait.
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
    // The row "published alone" is dated after the day of the run and is still open: a date
    // without days sets up no rollout. Days without a date are held back, since there is nothing
    // to count them from.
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
        // On 1 December the 5-day rollout from 1 November is at day 30, past floor(0.9 x 5) = 4,
        // so it is open. A held row gets a verdict of its own and not OfferNotYetRolledOut, which
        // tells a broken value from mere waiting.
        EXPECT_EQ(c.bHeld ? OfferUnreadableControl : OfferOpen,
                  DecideListOffer(L"1.1.0", c.terms, Silent(20261201, 0.9), &strWhy));
        EXPECT_EQ(c.bHeld, strWhy.Find(L"held back") >= 0) << WideToUtf8(strWhy);
        if (c.bHeld) {
            // The quotes are part of the searched text: they make a stray blank, as in " 5",
            // visible to whoever reads the reason.
            EXPECT_GE(strWhy.Find(L"\"" + c.terms.strRolloutDays + L"\""), 0) << "the value is logged";
        }
        OfferConditions wizard = Silent(20261201, 0.9);
        wizard.bHonourRollout = false;
        EXPECT_EQ(OfferOpen, DecideListOffer(L"1.1.0", c.terms, wizard)) << "the wizard always offers";
    }

    // Given empty, the attribute is there: unlike an absent one, it holds back.
    ListTerms given = Rollout(L"2026-11-01", L"");
    // This flag parts the two: without it the empty days would be taken as absent, as in the row
    // "published alone", and the offer would be open.
    given.bRolloutDaysGiven = true;
    EXPECT_EQ(OfferUnreadableControl, DecideListOffer(L"1.1.0", given, Silent(20261201, 0.9)));
}

TEST(ReleaseOffer, AnUnreadableMinimumWindowsHoldsEveryRunBack)
{
    // The readable form is major, dot and minor, as in 6.1. In these values a part is missing or
    // one too many, a sign, blank or comma slips in, or the number is too large.
    const wchar_t* const kValues[] = { L"6", L"garbage", L"-1.0", L"6.", L".1", L"6.1.7601", L" 6.1", L"6.1 ",
                                       L"10000.0", L"6,1" };
    for (const wchar_t* pszValue : kValues) {
        SCOPED_TRACE(WideToUtf8(pszValue));
        ListTerms terms;
        terms.strMinWindows = pszValue;
        terms.bMinWindowsGiven = true;
        // Unlike an unreadable rollout, this holds the wizard back too, so both kinds of run must
        // get the same verdict.
        for (bool bSilent : { false, true }) {
            OfferConditions conditions = Silent(20261201, 0.0);
            conditions.bHonourRollout = bSilent;
            // High enough that a value read only in part would show up: 6.1.7601 taken as 6.1
            // would be met by 10.0 and give OfferOpen.
            conditions.running = { 10, 0 };
            CString strWhy;
            EXPECT_EQ(OfferUnreadableControl, DecideListOffer(L"1.1.0", terms, conditions, &strWhy));
            EXPECT_GE(strWhy.Find(L"min-windows \"" + CString(pszValue) + L"\""), 0) << WideToUtf8(strWhy);
        }
    }
    ListTerms given;
    given.bMinWindowsGiven = true;
    // The flag alone holds the run back. The row "no minimum" in the next test has the same empty
    // text without the flag and is open.
    EXPECT_EQ(OfferUnreadableControl, DecideListOffer(L"1.1.0", given, Silent(20261201, 0.0))) << "given empty";
}

TEST(ReleaseOffer, MinimumWindowsAndTargetPrefix)
{
    // Prefixes match by whole components: 1.4 takes in 1.4 and 1.4.7 but not 1.40.0, though the
    // text begins alike. With its closing dot the prefix demands a further component, so 1.4.
    // leaves out 1.4 itself. Where both the prefix and the Windows version fail, as in the last
    // row, the prefix is what gets reported.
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
        // bMinWindowsGiven stays unset here: a text that is not empty counts by itself, as the row
        // with "seven" shows.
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
    // Subtracting the two numbers would give 8900 here. The result is the second date minus the
    // first, hence negative when the second is earlier.
    EXPECT_EQ(31, DaysBetween(20261201, 20270101));
    EXPECT_EQ(-1, DaysBetween(20261201, 20261130));
    EXPECT_EQ(29, DaysBetween(20280201, 20280301)) << "a leap year's February";
}

TEST(ReleaseOffer, AnImportantUpdateIgnoresTheRolloutDayAndTheSkippedVersion)
{
    // Day 0 of a 10-day rollout, for the install that comes last, which
    // skipped the offered version.
    struct Case { const char* what; const wchar_t* important; const wchar_t* requiredBelow; OfferVerdict nSilent; } cases[] = {
        { "a plain update", L"", L"", OfferNotYetRolledOut },
        { "important", L"yes", L"", OfferOpen },
        { "important in another spelling counts for nothing", L"true", L"", OfferNotYetRolledOut },
        { "required below a higher version than installed", L"", L"1.0.5", OfferOpen },
        { "required below the installed version itself", L"", L"1.0.0", OfferNotYetRolledOut },
        { "required below a version that is no version", L"", L"1.x", OfferNotYetRolledOut },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListTerms terms = Rollout(L"2026-12-01", L"10");
        terms.strImportant = c.important;
        terms.strRequiredBelow = c.requiredBelow;
        // This number's day is floor(0.999999 x 10) = 9 and today is day 0, so an update that is
        // not important has to wait.
        OfferConditions conditions = Silent(20261201, 0.999999);
        // The required-below rows are measured against this version: 1.0.0 is below 1.0.5 but not
        // below 1.0.0.
        conditions.strInstalledVersion = L"1.0.0";
        EXPECT_EQ(c.nSilent, DecideListOffer(L"1.1.0", terms, conditions));
        // Asked directly as well, so that a row opened by anything other than its importance
        // fails.
        EXPECT_EQ(c.nSilent == OfferOpen, IsImportantUpdate(terms, L"1.0.0"));

        // The rollout is over; only the skip is left to hold it back.
        conditions.nToday = 20261220;
        // Day 19 is past this install's day 9, so bHonourRollout can stay set without hiding the
        // effect of the skip.
        conditions.bHonourSkipped = true;
        conditions.strSkippedVersion = L"1.1.0";
        CString strWhy;
        EXPECT_EQ(c.nSilent == OfferOpen ? OfferOpen : OfferSkipped, DecideListOffer(L"1.1.0", terms, conditions, &strWhy));
        EXPECT_NE(-1, strWhy.Find(c.nSilent == OfferOpen ? L"important" : L"skipped")) << strWhy.GetString();
        conditions.bHonourSkipped = false;
        EXPECT_EQ(OfferOpen, DecideListOffer(L"1.1.0", terms, conditions)) << "the wizard offers a skipped version";
    }
}

TEST(ReleaseOffer, ASkippedVersionHoldsBackItselfAndLowerOnesNeverAHigherOne)
{
    struct Case { const wchar_t* offered; const wchar_t* skipped; bool bDowngrade; bool bSkipped; } cases[] = {
        { L"1.1.0", L"1.1.0", false, true },
        { L"1.1", L"1.1.0", false, true },       // the same version, written shorter
        { L"1.0.5", L"1.1.0", false, true },     // below what was skipped
        { L"1.1.1", L"1.1.0", false, false },    // a higher one is offered again
        { L"2.0.0", L"1.1.0", false, false },
        { L"1.10.0", L"1.9.0", false, false },   // compared as numbers, not as text
        { L"1.1.0", L"", false, false },
        { L"1.1.0", L"1.1.0 ", false, false },   // not a version: skips nothing
        { L"1.1.0", L"garbage", false, false },
        // A release pulled back to: only that very version was skipped.
        { L"1.0.0", L"1.0.0", true, true },
        { L"1.0.0", L"1.2.0", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offered " << std::wstring(c.offered) << " skipped " << std::wstring(c.skipped));
        // Normally a version is skipped when it is not above the skipped one: 1.1 counts as equal
        // to 1.1.0, while 1.10.0 is above 1.9.0. With bDowngrade set it takes an equal version, so
        // 1.0.0 is still offered after 1.2.0 was skipped; the usual rule would swallow it merely
        // for being lower.
        EXPECT_EQ(c.bSkipped, IsSkippedVersion(c.offered, c.skipped, c.bDowngrade));
    }
}

TEST(ReleaseOffer, APullBackReturnsOnlyTheReleasesItNames)
{
    // The field why holds a part of the expected reason, not the whole. An empty text is found in
    // any string, so the rows that reach the install check nothing about the reason.
    struct Case { const wchar_t* upTo; const wchar_t* installed; bool bReaches; const wchar_t* why; } cases[] = {
        { L"1.2.0", L"1.2.0", true, L"" },
        { L"1.2.0", L"1.1.5", true, L"" },
        { L"1.2.0", L"1.2.1", false, L"it pulls back releases up to 1.2.0 only, and 1.2.1 is above them" },
        { L"1.2.0", L"1.10.0", false, L"up to 1.2.0 only" },   // as numbers, not as text
        // A list kept from before the pull-back named its releases returns no install.
        { L"", L"1.2.0", false, L"downgrade-up-to \"\" names no release it pulls back" },
        { L"latest", L"1.2.0", false, L"names no release it pulls back" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "up to " << std::wstring(c.upTo) << ", installed " << std::wstring(c.installed));
        ListTerms terms;
        terms.strDowngrade = L"allowed";
        // The bound includes itself: 1.2.0 reaches the installed 1.2.0 and 1.1.5 but not 1.2.1. A
        // bound that is no version reaches nothing, even though the downgrade is allowed.
        terms.strDowngradeUpTo = c.upTo;
        CString strWhy;
        EXPECT_EQ(c.bReaches, DowngradeReaches(terms, c.installed, &strWhy));
        EXPECT_NE(std::wstring::npos, std::wstring(strWhy.GetString()).find(c.why)) << strWhy.GetString();
    }
}
