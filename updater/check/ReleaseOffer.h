// Whether a list that offers a newer version (or a signed list that allows a
// return to an earlier one) may be offered here: the machine policy's
// version prefix, the oldest Windows the release runs on, and, for a run
// nobody asked for, the release's phased rollout and the version the user
// skipped, neither of which holds back an important update. The one place
// that decides it, for the wizard and every silent run alike.
#pragma once
#include "UpdateList.h"
#include "WindowsVersion.h"

enum OfferVerdict {
    OfferOpen,                // offered
    OfferOutsideTarget,       // the version does not begin with the policy's prefix (MatchesVersionPrefix)
    OfferNeedsNewerWindows,   // the release needs a newer Windows than this one
    OfferNotYetRolledOut,     // this install's day of the rollout has not come
    OfferUnreadableControl,   // a control this run heeds cannot be read: held back
    OfferSkipped,             // the user chose to skip this version
};

struct OfferConditions {
    CString strTargetVersionPrefix;   // the policy's; empty: any version
    // The running Windows; unless told, no release needs a newer one.
    WindowsVersion running{ 0xFFFF, 0xFFFF };
    // A silent run honours the rollout; the wizard, which the user starts
    // on purpose, always offers.
    bool bHonourRollout = false;
    double dRolloutNumber = 0;        // this install's, in [0, 1)
    int nToday = 0;                   // yyyymmdd, UTC
    CString strInstalledVersion;      // for the list's "required-below"
    // A silent run honours the version the user chose to skip; the wizard
    // still offers it.
    bool bHonourSkipped = false;
    CString strSkippedVersion;        // empty: none skipped
};

// The list marks the update important ("important" is "yes"), or the
// installed version lies below its "required-below". pstrWhy, when given,
// receives a line for the log about a value that cannot be read (then it
// does not count).
bool IsImportantUpdate(const ListTerms& terms, const CString& strInstalledVersion, CString* pstrWhy = nullptr);

// The list allows a return to an earlier version ("downgrade" is "allowed").
bool AllowsDowngrade(const ListTerms& terms);

// The list's pull-back reaches the installed version: "downgrade-up-to" is a
// version, and the installed one is not above it. pstrWhy, when given,
// receives a line for the log when it does not.
bool DowngradeReaches(const ListTerms& terms, const CString& strInstalledVersion, CString* pstrWhy = nullptr);

// Whether skipping strSkipped skips strOffered: the same version, or, for
// an update upwards, any version below it; a higher one is offered again.
bool IsSkippedVersion(const CString& strOffered, const CString& strSkipped, bool bDowngrade);

// The verdict on a list offering strVersion with these terms. pstrWhy, when
// given, receives a line for the diagnostic log (empty when there is
// nothing to say). A control that is given but cannot be read holds the
// update back, with its value in pstrWhy: a typo must never turn a phased
// rollout into a full one, nor offer a release to a Windows it may not run
// on. The wizard, which does not heed the rollout, reads only the minimum
// Windows version.
OfferVerdict DecideListOffer(const CString& strVersion, const ListTerms& terms, const OfferConditions& conditions,
                             CString* pstrWhy = nullptr);

// The day of a rollout of nDays days (1 to 30) from which an install with
// this number (in [0, 1)) is offered the release: 0, the day of publishing,
// for the first share of installs, nDays - 1 for the last.
int RolloutDayOf(double dRolloutNumber, int nDays);

// Days from the first date to the second (both yyyymmdd); negative when the
// second lies before the first.
int DaysBetween(int nFromDate, int nToDate);
