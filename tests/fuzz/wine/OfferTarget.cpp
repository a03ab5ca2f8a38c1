// The release's controls as a list gives them, and whether the update is
// offered: versions, the oldest Windows, the rollout and its start, the
// expiry. Lines of the input: the offered version, published,
// rollout-days, min-windows, the policy's version prefix, the installed
// version; then bytes for the conditions.
#include "FuzzTarget.h"
#include "ListSignature.h"
#include "ReleaseOffer.h"
#include "RolloutNumber.h"
#include "Version.h"
#include "WindowsVersion.h"
#include <cstdlib>

namespace {
void Run(const std::string& input)
{
    CFuzzInput parts(input);
    const CString strVersion = FuzzWide(parts.Line());
    ListTerms terms;
    terms.strPublished = FuzzWide(parts.Line());
    terms.strRolloutDays = FuzzWide(parts.Line());
    terms.strMinWindows = FuzzWide(parts.Line());
    OfferConditions conditions;
    conditions.strTargetVersionPrefix = FuzzWide(parts.Line());
    const CString strInstalled = FuzzWide(parts.Line());
    conditions.running.nMajor = static_cast<DWORD>(parts.Number(1));
    conditions.running.nMinor = static_cast<DWORD>(parts.Number(1));
    conditions.bHonourRollout = parts.Byte() & 1;
    conditions.dRolloutNumber = static_cast<double>(parts.Number(4)) / 4294967296.0;
    conditions.nToday = static_cast<int>(parts.Number(4));

    CString strWhy;
    const OfferVerdict verdict = DecideListOffer(strVersion, terms, conditions, &strWhy);
    if (verdict < OfferOpen || verdict > OfferSkipped) abort();
    CompareVersions(strVersion, strInstalled);

    WindowsVersion version;
    if (ParseWindowsVersion(terms.strMinWindows, version)) {
        if (version.nMajor > 9999 || version.nMinor > 9999) abort();
        WindowsVersionText(version);
    }
    int nDays = 0;
    if (ParseRolloutDays(terms.strRolloutDays, nDays) && (nDays < 1 || nDays > kMaxRolloutDays)) abort();
    int nPublished = 0;
    if (ParseListExpiry(terms.strPublished, nPublished)) DaysBetween(nPublished, conditions.nToday);
}
}

extern const FuzzTarget g_offerTarget = {
    "offer", 4 * 1024,
    { "\n", "1.0.0", "2.0.0", "2026-12-19", "2026-02-30", "2024-02-29", "10", "30", "6.1", "10.0", "6", "-1.0", ".",
      "99999.1" },
    Run,
};
