// This install's place in a phased rollout: a number in [0, 1) drawn once
// and kept in the settings, so that each install keeps its day of a rollout
// from one run to the next; and the rollout's length.
#pragma once
#include "AfxString.h"

// The key in section "Settings".
extern const wchar_t kRolloutNumberKey[];

// The kept number; one is drawn and written when none is kept yet (or what
// is kept is not such a number).
double GetRolloutNumber();

// "0." followed by one to nine digits.
bool ParseRolloutNumber(const CString& strText, double& dNumber);

// The length of a rollout, the list's "rollout-days": 1 to 30 days.
const int kMaxRolloutDays = 30;
bool ParseRolloutDays(const CString& strText, int& nDays);

// The day a rollout begins, the list's "published": a date YYYY-MM-DD from
// 1601 on, the first year the system's clock counts days in. nDate is
// yyyymmdd.
bool ParseRolloutStart(const CString& strText, int& nDate);
