#include "ReleaseOffer.h"
#include "DiagnosticLog.h"
#include "RolloutNumber.h"
#include "Settings.h"
#include "Version.h"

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

CString QuotedValue(const CString& strValue)
{
    return QuotedForLog(strValue, 40);
}

enum ControlVerdict { ControlLetsThrough, ControlHoldsBack, ControlUnreadable };

ControlVerdict CheckMinWindows(const ListTerms& terms, const OfferConditions& conditions, CString* pstrWhy)
{
    if (!terms.bMinWindowsGiven && terms.strMinWindows.IsEmpty()) return ControlLetsThrough;
    WindowsVersion needed;
    if (!ParseWindowsVersion(terms.strMinWindows, needed)) {
        Tell(pstrWhy, L"min-windows " + QuotedValue(terms.strMinWindows) + L" is not MAJOR.MINOR; the update is held back");
        return ControlUnreadable;
    }
    if (IsAtLeast(conditions.running, needed)) return ControlLetsThrough;
    Tell(pstrWhy, L"the release needs Windows " + WindowsVersionName(needed) + L" or later; this is Windows " +
                      WindowsVersionName(conditions.running));
    return ControlHoldsBack;
}

ControlVerdict CheckRollout(const ListTerms& terms, const OfferConditions& conditions, CString* pstrWhy)
{
    if (!conditions.bHonourRollout) return ControlLetsThrough;
    if (!terms.bRolloutDaysGiven && terms.strRolloutDays.IsEmpty()) return ControlLetsThrough;
    int nDays = 0, nPublished = 0;
    if (!ParseRolloutDays(terms.strRolloutDays, nDays) || !ParseRolloutStart(terms.strPublished, nPublished)) {
        Tell(pstrWhy, L"rollout-days " + QuotedValue(terms.strRolloutDays) + L" with published " +
                          QuotedValue(terms.strPublished) +
                          L" is no rollout of 1 to 30 days from a date; the update is held back");
        return ControlUnreadable;
    }
    // Day 0 is the day of publishing and reaches the first share at once:
    // an install's day is its number's share of the days, rounded down, so
    // day k reaches (k + 1) / nDays of the installs and the last day all.
    const int nSincePublished = DaysBetween(nPublished, conditions.nToday);
    const int nInstallDay = RolloutDayOf(conditions.dRolloutNumber, nDays);
    if (nSincePublished >= nInstallDay) return ControlLetsThrough;
    CString strLine;
    strLine.Format(L"the rollout of %d days from %s is at day %d; this install's day is %d", nDays,
                   terms.strPublished.GetString(), nSincePublished, nInstallDay);
    Tell(pstrWhy, strLine);
    return ControlHoldsBack;
}
}

int RolloutDayOf(double dRolloutNumber, int nDays)
{
    if (!(dRolloutNumber > 0)) return 0;
    // A kept number has at most nine decimals, so its product with the days
    // lies on a whole day or at least 1e-9 away from one; the margin keeps
    // the x87's wider rounding (0.3 x 10 as 2.99...) on the whole day.
    const int nDay = static_cast<int>(dRolloutNumber * nDays + 1e-10);
    return nDay < nDays ? nDay : nDays - 1;
}

int DaysBetween(int nFromDate, int nToDate)
{
    return static_cast<int>(static_cast<long long>(DayNumber(nToDate)) - static_cast<long long>(DayNumber(nFromDate)));
}

bool IsImportantUpdate(const ListTerms& terms, const CString& strInstalledVersion, CString* pstrWhy)
{
    if (terms.strImportant == L"yes") return true;
    if (terms.strRequiredBelow.IsEmpty()) return false;
    if (!IsVersionNumberText(terms.strRequiredBelow)) {
        Tell(pstrWhy, L"required-below " + QuotedValue(terms.strRequiredBelow) + L" is no version; it is passed over");
        return false;
    }
    return CompareVersions(strInstalledVersion, terms.strRequiredBelow) < 0;
}

bool AllowsDowngrade(const ListTerms& terms)
{
    return terms.strDowngrade == L"allowed";
}

bool DowngradeReaches(const ListTerms& terms, const CString& strInstalledVersion, CString* pstrWhy)
{
    if (!IsVersionNumberText(terms.strDowngradeUpTo)) {
        Tell(pstrWhy, L"downgrade-up-to " + QuotedValue(terms.strDowngradeUpTo) +
                          L" names no release it pulls back, so it returns no install");
        return false;
    }
    if (CompareVersions(strInstalledVersion, terms.strDowngradeUpTo) <= 0) return true;
    Tell(pstrWhy, L"it pulls back releases up to " + terms.strDowngradeUpTo + L" only, and " + strInstalledVersion +
                      L" is above them");
    return false;
}

bool IsSkippedVersion(const CString& strOffered, const CString& strSkipped, bool bDowngrade)
{
    if (strSkipped.IsEmpty() || !IsVersionNumberText(strSkipped)) return false;
    const int nCompared = CompareVersions(strOffered, strSkipped);
    return nCompared == 0 || (nCompared < 0 && !bDowngrade);
}

OfferVerdict DecideListOffer(const CString& strVersion, const ListTerms& terms, const OfferConditions& conditions,
                             CString* pstrWhy)
{
    if (pstrWhy) pstrWhy->Empty();
    const bool bImportant = IsImportantUpdate(terms, conditions.strInstalledVersion, pstrWhy);
    const CString& strPrefix = conditions.strTargetVersionPrefix;
    if (!strPrefix.IsEmpty() && !MatchesVersionPrefix(strVersion, strPrefix)) {
        Tell(pstrWhy, L"the version " + strVersion + L" does not begin with the policy's TargetVersionPrefix " + strPrefix +
                          (strPrefix[strPrefix.GetLength() - 1] == L'.' ? L"" : L" as a whole component"));
        return OfferOutsideTarget;
    }
    switch (CheckMinWindows(terms, conditions, pstrWhy)) {
    case ControlUnreadable: return OfferUnreadableControl;
    case ControlHoldsBack: return OfferNeedsNewerWindows;
    case ControlLetsThrough: break;
    }
    // Neither the rollout's day nor the user's skip holds back an important update.
    if (bImportant) {
        if (conditions.bHonourRollout || conditions.bHonourSkipped)
            Tell(pstrWhy, L"the update is important: offered at once, and not skippable");
        return OfferOpen;
    }
    switch (CheckRollout(terms, conditions, pstrWhy)) {
    case ControlUnreadable: return OfferUnreadableControl;
    case ControlHoldsBack: return OfferNotYetRolledOut;
    case ControlLetsThrough: break;
    }
    if (conditions.bHonourSkipped &&
        IsSkippedVersion(strVersion, conditions.strSkippedVersion,
                         CompareVersions(strVersion, conditions.strInstalledVersion) < 0)) {
        Tell(pstrWhy, L"the version " + strVersion + L" is skipped (" + kSkippedVersionKey + L" " +
                          conditions.strSkippedVersion + L"); it is not offered");
        return OfferSkipped;
    }
    return OfferOpen;
}
