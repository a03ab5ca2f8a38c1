// The machine's policy for the updater, set by an administrator under
// HKLM\Software\Policies\Quillora\Updater. It is read before the settings
// and wins over them:
//   DisableUpdates       DWORD 1: no check, no download; a pending update
//                        is still installed
//   UpdateURL            string: the base URL in place of the setting
//   ListKey              string: the only key that may sign the list; one
//                        that is not a P-256 public key turns updates off
//   TargetVersionPrefix  string: a list whose version does not begin with
//                        it, at a component boundary, is not offered
//   DisableReports       DWORD 1: no event report is ever sent
//   ReportURL            string: where event reports go, in place of the
//                        setting
//   CheckIntervalHours   DWORD 0 to 8760: "/check" asks the server at most
//                        once in so many hours, in place of the setting
//   KeepRollback         DWORD 0: no installation keeps what it replaced
//                        for "/rollback"; 1: every one does, whatever the
//                        setting says
// A value of another type is ignored and said so in the log.
#pragma once
#include "AfxString.h"
#include <vector>

extern const wchar_t kPolicyKeyPath[];   // below HKEY_LOCAL_MACHINE

struct UpdatePolicy {
    bool bDisableUpdates = false;
    CString strUpdateURL;            // empty: the setting decides
    CString strListKey;              // empty: the build's keys and the setting
    // The ListKey is not a P-256 public key: no list could be trusted, so
    // nothing is checked or downloaded until it is mended.
    bool bListKeyUnusable = false;
    CString strTargetVersionPrefix;  // empty: every version
    bool bDisableReports = false;
    CString strReportURL;            // empty: the setting decides
    // The check schedule in hours; -1: not set, the setting decides.
    int nCheckIntervalHours = -1;
    int nKeepRollback = -1;          // 0 or 1; -1: the setting decides
    // One line for the diagnostic log per value that takes effect or is
    // ignored, in the order above.
    std::vector<CString> notes;
};

// The longest check interval an administrator or a user may set: a year.
const int kMaxCheckIntervalHours = 8760;

// The policy below hRoot\pszKeyPath; a missing key is an empty policy.
UpdatePolicy ReadUpdatePolicy(HKEY hRoot, const wchar_t* pszKeyPath);

// The machine's policy, read once per process.
const UpdatePolicy& GetUpdatePolicy();
