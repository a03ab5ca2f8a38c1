// A random number for a draw that spreads machines apart (a rollout day, a
// check's delay): the system's generator, or the clock where it fails.
#pragma once

// pszRun and pszWhat name the draw in the log line of a failed generator
// ("rollout", "number").
unsigned DrawSpreadingNumber(const wchar_t* pszRun, const wchar_t* pszWhat);
