/*
 * Settles where event reports go and supplies the random id they carry. The address is decided at
 * the first call and held for the process, with the machine policy weighed before the setting. The
 * id is read from the settings at each call, and a new one is drawn and written back when the kept
 * text is not a valid id. Both getters give empty text when there is nothing to use.
 */
#include "ReportSettings.h"
#include "DiagnosticLog.h"
#include "RequestUrl.h"
#include "Settings.h"
#include "UpdatePolicy.h"
#include <bcrypt.h>
#include <mutex>

const wchar_t kReportUrlKey[] = L"ReportURL";
const wchar_t kInstallIdKey[] = L"install-id";

namespace {
const int kInstallIdBytes = 16;

CString DecideReportURL()
{
    const UpdatePolicy& policy = GetUpdatePolicy();
    if (policy.bDisableReports) return CString();
    // A policy URL that fails the check below does not fall back to the setting: no report is
    // sent.
    CString strURL = policy.strReportURL.IsEmpty() ? ReadSetting(kReportUrlKey, L"") : policy.strReportURL;
    if (strURL.IsEmpty()) return CString();
    RequestUrl url;
    if (!ReadRequestUrl(strURL, url)) {
        LogLine(L"report: ReportURL " + UrlForLog(strURL) + L" is not an http or https URL; no report is sent");
        return CString();
    }
    return strURL;
}

CString DrawInstallId()
{
    BYTE random[kInstallIdBytes] = {};
    const NTSTATUS status = BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        CString strLine;
        strLine.Format(L"report: BCryptGenRandom failed with status 0x%08lX; no install id, no report",
                       static_cast<unsigned long>(status));
        LogLine(strLine);
        return CString();
    }
    CString strId;
    for (BYTE b : random) {
        CString strByte;
        // Two digits for each byte keep the leading zero: 0x0A gives "0a", so 16 bytes make 32
        // digits.
        strByte.Format(L"%02x", b);
        strId += strByte;
    }
    return strId;
}
}

CString GetReportURL()
{
    // Read once per process: every report of a run goes to the same place.
    static std::once_flag s_once;
    // Allocated and not freed, so no destructor runs at exit while a thread may still read it.
    static CString* s_pURL = nullptr;
    std::call_once(s_once, [] { s_pURL = new CString(DecideReportURL()); });
    return *s_pURL;
}

bool IsInstallIdText(const CString& strText)
{
    if (strText.GetLength() != 2 * kInstallIdBytes) return false;
    for (int i = 0; i < strText.GetLength(); ++i) {
        const wchar_t c = strText[i];
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

CString GetInstallId()
{
    static std::mutex s_mutex;
    // Spans the read and the write, so that a second thread finds the id the first one wrote.
    std::lock_guard<std::mutex> lock(s_mutex);
    const CString strKept = ReadSetting(kInstallIdKey, L"");
    if (IsInstallIdText(strKept)) return strKept;
    const CString strDrawn = DrawInstallId();
    if (strDrawn.IsEmpty()) return strDrawn;
    // Unwritten, the next run draws another: its reports look like another install's.
    if (WriteSetting(kInstallIdKey, strDrawn)) LogLine(L"report: this install drew its id");
    return strDrawn;
}
