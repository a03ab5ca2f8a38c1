// Whether a list that offers a newer version may be offered here: the
// machine policy's version prefix, the oldest Windows the release runs on,
// and, for a run nobody asked for, the release's phased rollout. The one
// place that decides it, for the wizard and every silent run alike.
#pragma once
#include "UpdateList.h"
#include "WindowsVersion.h"

enum OfferVerdict {
    OfferOpen,                // offered
    OfferOutsideTarget,       // the version does not begin with the policy's prefix (MatchesVersionPrefix)
    OfferNeedsNewerWindows,   // the release needs a newer Windows than this one
    OfferNotYetRolledOut,     // this install's day of the rollout has not come
    OfferUnreadableControl,   // a control this run heeds cannot be read: held back
    OfferSkipped,             // the version is the one the user turned away, or lower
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
    // "skipped-version", heeded by the silent runs: that version and any
    // lower one are not offered; empty: none.
    CString strSkippedVersion;
};

// True when strSkipped is given and strVersion is not higher than it.
bool IsSkippedVersion(const CString& strVersion, const CString& strSkipped);

// The verdict on a list offering strVersion with these terms. pstrWhy, when
// given, receives a line for the diagnostic log (empty when there is
// nothing to say). A control that is given but cannot be read holds the
// update back, with its value in pstrWhy: a typo must never turn a phased
// rollout into a full one, nor offer a release to a Windows it may not run
// on. The wizard, which does not heed the rollout, reads only the minimum
// Windows version.
OfferVerdict DecideListOffer(const CString& strVersion, const ListTerms& terms, const OfferConditions& conditions,
                             CString* pstrWhy = nullptr);

// Days from the first date to the second (both yyyymmdd); negative when the
// second lies before the first.
int DaysBetween(int nFromDate, int nToDate);
