/*
 * Works out which list keys count and guards the kept rotation against being lowered. The rotation
 * setting is read anew at each query, so one written by KeepRotation counts from the next query
 * on. An unreadable setting passes through the queries as a placeholder rotation, which they can
 * tell from having none.
 */
#include "TrustedListKeys.h"
#include "DiagnosticLog.h"
#include "Settings.h"
#include "UpdatePolicy.h"

const wchar_t kKeptRotationSetting[] = L"ListKeyRotation";

namespace {
// The text of a rotation that cannot be read: no key, no number.
const wchar_t kUnreadableRotationKey[] = L"(unreadable)";

// Runs under the settings' lock through ReplaceSetting. The number must be strictly higher: with 3
// kept, 4 is written, while 3 and 2 are refused.
bool Raises(const CString& strCurrent, const CString& strNew)
{
    KeptRotation current, next;
    if (!ParseKeptRotation(strNew, next)) return false;
    // An unreadable value is replaced only by hand.
    if (strCurrent.IsEmpty()) return true;
    return ParseKeptRotation(strCurrent, current) && next.nNumber > current.nNumber;
}
}

KeptRotation GetKeptRotation()
{
    const CString strText = ReadSetting(kKeptRotationSetting, L"");
    KeptRotation rotation;
    if (strText.IsEmpty() || ParseKeptRotation(strText, rotation)) return rotation;
    // Read several times a run; said once.
    static LONG s_nLogged = 0;
    // The exchange returns the former value, so only the first caller sees 0, even among threads.
    if (InterlockedExchange(&s_nLogged, 1) == 0)
        LogLine(CString(L"keys: the setting ") + kKeptRotationSetting + L" is not \"NUMBER KEY\"; no list is trusted until "
                                                                         L"it is mended");
    rotation.nNumber = kMaxRotationNumber;
    rotation.strKey = kUnreadableRotationKey;
    return rotation;
}

bool KeepRotation(const KeptRotation& rotation)
{
    return ReplaceSetting(kKeptRotationSetting, KeptRotationText(rotation), Raises);
}

namespace {
CString ListKeySetting(ListKeySettingUse nUse)
{
    return nUse == HonourListKeySetting ? ReadSetting(L"ListKey", L"") : CString();
}
}

std::vector<TrustedListKey> GetInstallationListKeys(ListKeySettingUse nUse)
{
    const CString& strPolicyKey = GetUpdatePolicy().strListKey;
    // With a policy key the kept rotation is not even read, so an unreadable one does no harm
    // there.
    const CString strRotationKey = strPolicyKey.IsEmpty() ? GetKeptRotation().strKey : CString();
    return GetTrustedListKeys(ListKeySetting(nUse), strPolicyKey, strRotationKey);
}

bool FollowsKeyRotations(ListKeySettingUse nUse)
{
    return GetUpdatePolicy().strListKey.IsEmpty() && GetKeptRotation().strKey != kUnreadableRotationKey &&
           !GetInstallationListKeys(nUse).empty();
}

std::vector<CString> GetRetiredListKeys(ListKeySettingUse nUse)
{
    const KeptRotation kept = GetKeptRotation();
    if (kept.nNumber == 0 || !GetUpdatePolicy().strListKey.IsEmpty()) return {};
    std::vector<CString> retired;
    // Asked without a rotation key, this gives the keys that would count had no rotation been
    // taken.
    for (const CString& strKey : ListKeyTexts(GetTrustedListKeys(ListKeySetting(nUse), CString()))) {
        // A rotation may name a key that was already among them; that one is still in force.
        if (strKey != kept.strKey) retired.push_back(strKey);
    }
    return retired;
}
