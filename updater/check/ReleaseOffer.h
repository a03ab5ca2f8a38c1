// Whether a list that offers a newer version may be offered here: the
// machine policy's version prefix, the oldest Windows the release runs on,
// and, for a run nobody asked for, the release's phased rollout. The one
// place that decides it, for the wizard and every silent run alike.
#pragma once
#include "UpdateList.h"
#include "WindowsVersion.h"

enum OfferVerdict {
    OfferOpen,                // offered
    OfferOutsideTarget,       // the version does not begin with the policy's prefix
    OfferNeedsNewerWindows,   // the release needs a newer Windows than this one
    OfferNotYetRolledOut,     // this install's day of the rollout has not come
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
};

// The verdict on a list offering strVersion with these terms. pstrWhy, when
// given, receives a line for the diagnostic log (empty when there is
// nothing to say). An
// attribute that cannot be read is passed over, as by a reader that does
// not know it, and said so in pstrWhy.
OfferVerdict DecideListOffer(const CString& strVersion, const ListTerms& terms, const OfferConditions& conditions,
                             CString* pstrWhy = nullptr);

// Days from the first date to the second (both yyyymmdd); negative when the
// second lies before the first.
int DaysBetween(int nFromDate, int nToDate);
