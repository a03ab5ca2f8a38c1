// This install's place in a phased rollout: a number in [0, 1) drawn once
// and kept in the settings, so that each install keeps its day of a rollout
// from one run to the next.
#pragma once
#include "AfxString.h"

// The key in section "Settings".
extern const wchar_t kRolloutNumberKey[];

// The kept number; one is drawn and written when none is kept yet (or what
// is kept is not such a number).
double GetRolloutNumber();

// "0." followed by one to nine digits.
bool ParseRolloutNumber(const CString& strText, double& dNumber);
