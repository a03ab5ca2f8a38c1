#include "ReleaseOffer.h"
#include "ListSignature.h"
#include "RolloutNumber.h"

namespace {
void Tell(CString* pstrWhy, const CString& strLine)
{
    if (!pstrWhy) return;
    if (!pstrWhy->IsEmpty()) *pstrWhy += L"; ";
    *pstrWhy += strLine;
}

ULONGLONG DayNumber(int nDate)
{
    SYSTEMTIME date = {};
    date.wYear = static_cast<WORD>(nDate / 10000);
    date.wMonth = static_cast<WORD>(nDate / 100 % 100);
    date.wDay = static_cast<WORD>(nDate % 100);
    FILETIME time = {};
    if (!SystemTimeToFileTime(&date, &time)) return 0;
    ULARGE_INTEGER n;
    n.LowPart = time.dwLowDateTime;
    n.HighPart = time.dwHighDateTime;
    return n.QuadPart / (24ULL * 60 * 60 * 10000000ULL);
}

bool NeedsNewerWindows(const ListTerms& terms, const OfferConditions& conditions, CString* pstrWhy)
{
    if (terms.strMinWindows.IsEmpty()) return false;
    WindowsVersion needed;
    if (!ParseWindowsVersion(terms.strMinWindows, needed)) {
        Tell(pstrWhy, L"min-windows \"" + terms.strMinWindows + L"\" is not MAJOR.MINOR; passed over");
        return false;
    }
    if (IsAtLeast(conditions.running, needed)) return false;
    Tell(pstrWhy, L"the release needs Windows " + WindowsVersionText(needed) + L" or later; this is Windows " +
                      WindowsVersionText(conditions.running));
    return true;
}

bool IsHeldByRollout(const ListTerms& terms, const OfferConditions& conditions, CString* pstrWhy)
{
    if (!conditions.bHonourRollout || terms.strRolloutDays.IsEmpty()) return false;
    int nDays = 0, nPublished = 0;
    if (!ParseRolloutDays(terms.strRolloutDays, nDays) || !ParseListExpiry(terms.strPublished, nPublished)) {
        Tell(pstrWhy, L"rollout-days \"" + terms.strRolloutDays + L"\" with published \"" + terms.strPublished +
                          L"\" is no rollout of 1 to 30 days from a date; passed over");
        return false;
    }
    const int nSincePublished = DaysBetween(nPublished, conditions.nToday);
    const double dInstallDay = conditions.dRolloutNumber * nDays;
    if (nSincePublished >= dInstallDay) return false;
    CString strLine;
    strLine.Format(L"the rollout of %d days from %s is at day %d; this install's day is %.2f", nDays,
                   terms.strPublished.GetString(), nSincePublished, dInstallDay);
    Tell(pstrWhy, strLine);
    return true;
}
}

int DaysBetween(int nFromDate, int nToDate)
{
    return static_cast<int>(static_cast<long long>(DayNumber(nToDate)) - static_cast<long long>(DayNumber(nFromDate)));
}

OfferVerdict DecideListOffer(const CString& strVersion, const ListTerms& terms, const OfferConditions& conditions,
                             CString* pstrWhy)
{
    if (pstrWhy) pstrWhy->Empty();
    const CString& strPrefix = conditions.strTargetVersionPrefix;
    if (!strPrefix.IsEmpty() && strVersion.Left(strPrefix.GetLength()) != strPrefix) {
        Tell(pstrWhy, L"the version " + strVersion + L" does not begin with the policy's TargetVersionPrefix " + strPrefix);
        return OfferOutsideTarget;
    }
    if (NeedsNewerWindows(terms, conditions, pstrWhy)) return OfferNeedsNewerWindows;
    if (IsHeldByRollout(terms, conditions, pstrWhy)) return OfferNotYetRolledOut;
    return OfferOpen;
}
