// Who may do what with the service's pipe: the cancel of a job by its user
// or an administrator only, the bounds on connections held at once per
// process and per user, and the throttle of the log lines a client can
// cause at every connection.
#include "CallerIdentity.h"
#include "PipeAdmission.h"
#include <gtest/gtest.h>

TEST(CallerIdentity, OnlyTheJobsUserOrAnAdministratorMayCancelIt)
{
    const CallerIdentity alice = { L"S-1-5-21-1-2-3-1001", false };
    const CallerIdentity aliceOtherCase = { L"s-1-5-21-1-2-3-1001", false };
    const CallerIdentity bob = { L"S-1-5-21-1-2-3-1002", false };
    const CallerIdentity admin = { L"S-1-5-21-1-2-3-500", true };
    const CallerIdentity unknown = { L"", false };
    const CallerIdentity unknownAdmin = { L"", true };   // no SID read: the flag alone counts for nothing
    const CallerIdentity anonymous = { L"S-1-5-7", false };
    struct Row { const char* what; CallerIdentity owner, caller; bool bMay; } rows[] = {
        { "the same user", alice, alice, true },
        { "the same SID in another case", alice, aliceOtherCase, true },
        { "another user", alice, bob, false },
        { "an administrator", alice, admin, true },
        { "a caller not known", alice, unknown, false },
        { "a caller not known that claims administrator", alice, unknownAdmin, false },
        { "a job of no known user (the service's own)", unknown, bob, false },
        { "a job of no known user, an administrator", unknown, admin, true },
        { "a caller not known, a job of no known user", unknown, unknown, false },
        { "an anonymous caller, a job asked for anonymously", anonymous, anonymous, false },
        { "an administrator, a job asked for anonymously", anonymous, admin, true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.bMay, MayCancelJob(row.owner, row.caller));
    }
}

TEST(PipeAdmission, BoundsConnectionsPerProcessAndPerUser)
{
    CPipeAdmission admission(2, 3);
    // Process 10 of user A: two at once, not a third.
    EXPECT_TRUE(admission.Admit(10, L"A"));
    EXPECT_TRUE(admission.Admit(10, L"A"));
    EXPECT_FALSE(admission.Admit(10, L"A"));
    // Another process of A: the user's third, then A is full.
    EXPECT_TRUE(admission.Admit(11, L"A"));
    EXPECT_FALSE(admission.Admit(12, L"A"));
    // A refusal took nothing: another user is not held up by A.
    EXPECT_TRUE(admission.Admit(12, L"B"));
    EXPECT_TRUE(admission.Admit(13, L""));
    // One given back makes room for exactly one more.
    admission.Leave(10, L"A");
    EXPECT_TRUE(admission.Admit(14, L"A"));
    EXPECT_FALSE(admission.Admit(15, L"A"));
    // All given back: the counts start again from nothing.
    for (auto [n, user] : { std::pair<DWORD, const wchar_t*>{ 10, L"A" }, { 11, L"A" }, { 14, L"A" }, { 12, L"B" },
                            { 13, L"" } })
        admission.Leave(n, user);
    EXPECT_TRUE(admission.Admit(10, L"A"));
    EXPECT_TRUE(admission.Admit(10, L"A"));
}

TEST(LogThrottle, LetsAFewLinesThroughPerIntervalAndCountsTheRest)
{
    struct Step { DWORD dwNow; bool bDue; unsigned nLeftOut; } steps[] = {
        { 1000, true, 0 }, { 1001, true, 0 }, { 1002, false, 0 }, { 1500, false, 0 },
        // The next interval: the first line tells of the two left out.
        { 11000, true, 2 }, { 11001, true, 0 }, { 11002, false, 0 },
        // Across the tick count's wrap.
        { 0xFFFFFF00u, true, 1 }, { 0xFFFFFF01u, true, 0 }, { 0x00000010u, false, 0 }, { 0x00002800u, true, 1 },
    };
    CLogThrottle throttle(2, 10000);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.dwNow);
        unsigned nLeftOut = 99;
        EXPECT_EQ(step.bDue, throttle.Due(step.dwNow, nLeftOut));
        if (step.bDue) EXPECT_EQ(step.nLeftOut, nLeftOut);
    }
}
