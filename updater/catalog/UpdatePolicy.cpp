/*
 * Turns the values below one registry key into an UpdatePolicy, starting from defaults that mean
 * "not set". Every reader asks for a value's type and size first, fetches the data only when the
 * type fits, and leaves the default standing when the value is absent. What is accepted or ignored
 * becomes a line in the policy's notes, while failed registry calls on the key or a string go
 * straight to the log. GetUpdatePolicy keeps the first result for the life of the process.
 */
#include "UpdatePolicy.h"
#include "AfxHandle.h"
#include "DiagnosticLog.h"
#include "ListSignature.h"
#include "RequestUrl.h"
#include <memory>

// The header's extern declaration gives this const external linkage. Without that include it would
// be local to this file and other users of the name would not link.
const wchar_t kPolicyKeyPath[] = L"Software\\Policies\\Quillora\\Updater";

namespace {
// Longer than any base URL or key an administrator writes.
const DWORD kMaxPolicyTextChars = 2048;

// Serves the log lines only. REG_NONE and every type not listed share the default text.
const wchar_t* TypeName(DWORD dwType)
{
    switch (dwType) {
    case REG_SZ: return L"REG_SZ";
    case REG_EXPAND_SZ: return L"REG_EXPAND_SZ";
    case REG_MULTI_SZ: return L"REG_MULTI_SZ";
    case REG_DWORD: return L"REG_DWORD";
    case REG_QWORD: return L"REG_QWORD";
    case REG_BINARY: return L"REG_BINARY";
    default: return L"another type";
    }
}

// Narrows a half-open range from both ends. A text of blanks only ends with nFirst equal to nEnd
// and gives an empty string, which ReadText then reports as empty.
CString WithoutOuterBlanks(const CString& str)
{
    int nFirst = 0, nEnd = str.GetLength();
    while (nFirst < nEnd && (str[nFirst] == L' ' || str[nFirst] == L'\t')) ++nFirst;
    while (nEnd > nFirst && (str[nEnd - 1] == L' ' || str[nEnd - 1] == L'\t')) --nEnd;
    return str.Mid(nFirst, nEnd - nFirst);
}

// Only adds a note; the caller must leave the policy's field at its default so that "ignored" is
// true.
void Ignore(UpdatePolicy& policy, const wchar_t* pszName, const CString& strWhy)
{
    policy.notes.push_back(CString(L"policy: ") + pszName + L" ignored: " + strWhy);
}

// Type and size of a value; false when it is absent.
bool QueryValue(HKEY hKey, const wchar_t* pszName, DWORD& dwType, DWORD& dwBytes)
{
    // Reset first, so that a failed query leaves no type or size from an earlier value. Any
    // failure, not just a missing value, reads as absent to the callers.
    dwType = REG_NONE;
    dwBytes = 0;
    return RegQueryValueExW(hKey, pszName, nullptr, &dwType, nullptr, &dwBytes) == ERROR_SUCCESS;
}

// A REG_DWORD of 0 or 1: the value, or -1 (and a note) when it is absent
// or unusable.
int ReadSwitchValue(HKEY hKey, const wchar_t* pszName, UpdatePolicy& policy)
{
    DWORD dwType = 0, dwBytes = 0;
    if (!QueryValue(hKey, pszName, dwType, dwBytes)) return -1;
    DWORD dwValue = 0;
    // The call takes the buffer's size in and gives the data's size back, so the size left by
    // QueryValue has to be replaced before the second read.
    dwBytes = sizeof(dwValue);
    // The type test comes first and short-circuits, so a string or binary value is never copied
    // into the DWORD.
    if (dwType != REG_DWORD ||
        RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &dwBytes) != ERROR_SUCCESS) {
        Ignore(policy, pszName, CString(TypeName(dwType)) + L" where a REG_DWORD belongs");
        return -1;
    }
    // A number above 1 is not taken as "on": 2 leaves a note and returns -1, the same result as an
    // absent value.
    if (dwValue > 1) {
        CString strWhy;
        strWhy.Format(L"%lu is neither 0 nor 1", dwValue);
        Ignore(policy, pszName, strWhy);
        return -1;
    }
    return static_cast<int>(dwValue);
}

// A switch read as on: pszEffect says what it does for the log.
void TurnOn(UpdatePolicy& policy, const wchar_t* pszName, const wchar_t* pszEffect, bool& bOn)
{
    // ReadUpdatePolicy calls this only after the switch read as 1. A switch of 0 therefore leaves
    // bOn at its default and adds no note.
    bOn = true;
    policy.notes.push_back(CString(L"policy: ") + pszName + L" 1: " + pszEffect);
}

void ReadKeepRollback(HKEY hKey, UpdatePolicy& policy)
{
    // All three results are stored as they come, because 0 is an order of its own here and differs
    // from -1, which leaves the choice to the setting.
    policy.nKeepRollback = ReadSwitchValue(hKey, L"KeepRollback", policy);
    if (policy.nKeepRollback == 0)
        policy.notes.push_back(L"policy: KeepRollback 0: no installation keeps what it replaced for /rollback");
    else if (policy.nKeepRollback == 1)
        policy.notes.push_back(L"policy: KeepRollback 1: every installation keeps what it replaced for /rollback");
}

// A REG_SZ value; false (and a note) when it is there but unusable.
bool ReadText(HKEY hKey, const wchar_t* pszName, UpdatePolicy& policy, CString& strValue)
{
    DWORD dwType = 0, dwBytes = 0;
    if (!QueryValue(hKey, pszName, dwType, dwBytes)) return false;
    // REG_EXPAND_SZ is refused too, so no environment variable is ever expanded in a policy text.
    if (dwType != REG_SZ) {
        Ignore(policy, pszName, CString(TypeName(dwType)) + L" where a string (REG_SZ) belongs");
        return false;
    }
    // Checked before anything is allocated. The limit is 4096 bytes and counts a stored
    // terminating zero, so a terminated text may have 2047 characters.
    if (dwBytes > kMaxPolicyTextChars * sizeof(wchar_t)) {
        Ignore(policy, pszName, L"longer than any value it can take");
        return false;
    }
    // Room for a terminating zero that the stored value may lack.
    const DWORD dwChars = dwBytes / sizeof(wchar_t) + 1;
    // The parentheses zero the whole buffer, and the read below is offered one character less than
    // it holds, so the last one stays zero. "1.1." stored without its terminator is 8 bytes: five
    // characters are allocated and at most four are filled.
    std::unique_ptr<wchar_t[]> buffer(new wchar_t[dwChars]());
    dwBytes = (dwChars - 1) * sizeof(wchar_t);
    const LSTATUS status = RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(buffer.get()), &dwBytes);
    // A value that grew since QueryValue no longer fits and fails here. It then counts as unusable
    // and is not cut short.
    if (status != ERROR_SUCCESS) {
        LogFailure(CString(L"policy: reading ") + pszName, L"RegQueryValueExW", static_cast<DWORD>(status));
        return false;
    }
    // The conversion stops at the first zero character, so anything stored behind one is dropped.
    strValue = WithoutOuterBlanks(CString(buffer.get()));
    if (strValue.IsEmpty()) {
        Ignore(policy, pszName, L"empty");
        return false;
    }
    return true;
}

// A key that cannot be read would verify no list: every check would fail
// without saying why. Updates stay off instead, and the log says so.
void ReadListKey(HKEY hKey, UpdatePolicy& policy)
{
    if (!ReadText(hKey, L"ListKey", policy, policy.strListKey)) return;
    // The text stays in strListKey even when it fails this test, so users of the policy must look
    // at bListKeyUnusable and not only at whether the key is empty.
    if (!IsP256PublicKeyText(policy.strListKey)) {
        policy.bListKeyUnusable = true;
        policy.notes.push_back(L"the policy's ListKey is not a P-256 public key; updates stay off until it is mended");
        return;
    }
    policy.notes.push_back(L"policy: ListKey " + policy.strListKey + L" is the only key that may sign the list");
}

void ReadCheckIntervalHours(HKEY hKey, UpdatePolicy& policy)
{
    const wchar_t* pszName = L"CheckIntervalHours";
    DWORD dwType = 0, dwBytes = 0;
    if (!QueryValue(hKey, pszName, dwType, dwBytes)) return;
    DWORD dwValue = 0;
    dwBytes = sizeof(dwValue);
    if (dwType != REG_DWORD ||
        RegQueryValueExW(hKey, pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(&dwValue), &dwBytes) != ERROR_SUCCESS) {
        Ignore(policy, pszName, CString(TypeName(dwType)) + L" where a REG_DWORD belongs");
        return;
    }
    CString strLine;
    // Compared while still unsigned. Cast first, 0xFFFFFFFF would become -1, pass as small and
    // mean "not set". 8760 is accepted and 8761 is ignored.
    if (dwValue > static_cast<DWORD>(kMaxCheckIntervalHours)) {
        strLine.Format(L"%lu is more than %d hours", dwValue, kMaxCheckIntervalHours);
        Ignore(policy, pszName, strLine);
        return;
    }
    // 0 is a real choice here and overrides the setting; only the untouched default of -1 leaves
    // the decision to it.
    policy.nCheckIntervalHours = static_cast<int>(dwValue);
    if (dwValue == 0) strLine = L"policy: CheckIntervalHours 0: every /check asks the server";
    else strLine.Format(L"policy: CheckIntervalHours %lu: /check asks the server at most once in %lu hours", dwValue, dwValue);
    policy.notes.push_back(strLine);
}

// True for an empty text as well; the caller passes only what ReadText accepted, which is never
// empty.
bool IsDigitsAndDots(const CString& str)
{
    for (int i = 0; i < str.GetLength(); ++i) {
        if ((str[i] < L'0' || str[i] > L'9') && str[i] != L'.') return false;
    }
    return true;
}

void ReadTargetVersionPrefix(HKEY hKey, UpdatePolicy& policy)
{
    // A reference to the policy's own field, so ReadText fills the policy directly.
    CString& strPrefix = policy.strTargetVersionPrefix;
    if (!ReadText(hKey, L"TargetVersionPrefix", policy, strPrefix)) return;
    // The prefix is kept although it is unusable. Emptying it would mean "every version" and turn
    // a mistyped restriction into none.
    if (!IsDigitsAndDots(strPrefix)) {
        policy.notes.push_back(L"policy: TargetVersionPrefix " + strPrefix +
                               L" is not digits and dots, so no version begins with it: nothing is offered");
        return;
    }
    // The index is valid because ReadText returns true only for a text with at least one
    // character.
    if (strPrefix[strPrefix.GetLength() - 1] != L'.') {
        // "1.1" is meant as the 1.1 line, not as 1.10 too.
        policy.notes.push_back(L"policy: TargetVersionPrefix " + strPrefix + L" has no trailing \".\": only " +
                               strPrefix + L" and versions that begin with " + strPrefix + L". are offered, never " +
                               strPrefix + L"0");
        return;
    }
    policy.notes.push_back(L"policy: TargetVersionPrefix " + strPrefix + L": only versions that begin with it are offered");
}
}

UpdatePolicy ReadUpdatePolicy(HKEY hRoot, const wchar_t* pszKeyPath)
{
    UpdatePolicy policy;
    CRegKey key;
    // The policy key is shared by 32-bit and 64-bit programs; ask the
    // machine's own view on either.
    const LSTATUS status = RegOpenKeyExW(hRoot, pszKeyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key);
    // No policy key is the ordinary case and is not logged. Any other failure is logged below, yet
    // gives the same default policy.
    if (status == ERROR_FILE_NOT_FOUND) return policy;
    if (status != ERROR_SUCCESS) {
        LogFailure(L"policy: opening its key", L"RegOpenKeyExW", static_cast<DWORD>(status));
        return policy;
    }
    // The order of the reads from here on is the order of the notes, which the header promises; a
    // new value belongs at the matching place in both.
    if (ReadSwitchValue(key, L"DisableUpdates", policy) == 1)
        TurnOn(policy, L"DisableUpdates", L"updates are turned off", policy.bDisableUpdates);
    // The note carries what UrlForLog makes of the address, while the policy keeps the full text
    // for use.
    if (ReadText(key, L"UpdateURL", policy, policy.strUpdateURL))
        policy.notes.push_back(L"policy: UpdateURL " + UrlForLog(policy.strUpdateURL) + L" replaces the setting");
    ReadListKey(key, policy);
    ReadTargetVersionPrefix(key, policy);
    if (ReadSwitchValue(key, L"DisableReports", policy) == 1)
        TurnOn(policy, L"DisableReports", L"no event report is sent", policy.bDisableReports);
    if (ReadText(key, L"ReportURL", policy, policy.strReportURL))
        policy.notes.push_back(L"policy: ReportURL " + UrlForLog(policy.strReportURL) + L" replaces the setting");
    ReadCheckIntervalHours(key, policy);
    ReadKeepRollback(key, policy);
    return policy;
}

const UpdatePolicy& GetUpdatePolicy()
{
    // Initialized on the first call, and by the language's rules only once even if threads race
    // for it. A policy changed later is seen only by the next process.
    static const UpdatePolicy policy = ReadUpdatePolicy(HKEY_LOCAL_MACHINE, kPolicyKeyPath);
    return policy;
}
