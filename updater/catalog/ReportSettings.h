// Where event reports go and the install's random id that they carry.
// Reports are opt-in: the machine policy's ReportURL, else the setting
// "ReportURL"; neither set, or the policy's DisableReports, means none.
#pragma once
#include "AfxString.h"

// Keys in section "Settings".
extern const wchar_t kReportUrlKey[];
extern const wchar_t kInstallIdKey[];

// The URL reports are posted to; empty when none is to be sent. A value that
// is not an http or https URL sends none, and the log says so once.
CString GetReportURL();

// 32 lowercase hexadecimal digits: 128 random bits drawn once per install
// and kept in the settings, so that a collector can tell installs apart
// without learning anything about the machine or its user.
CString GetInstallId();
bool IsInstallIdText(const CString& strText);
