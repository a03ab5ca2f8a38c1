/*
 * Keeps this install's rollout number and reads the rollout fields of the list. The number is
 * stored as text and parsed again at each call, and text that does not parse leads to a new draw.
 * The three parsers report malformed text by returning false.
 */
#include "RolloutNumber.h"
#include "DiagnosticLog.h"
#include "ListSignature.h"
#include "RandomDraw.h"
#include "Settings.h"

const wchar_t kRolloutNumberKey[] = L"rollout-number";

namespace {
const unsigned kDrawSteps = 1000000;

CString DrawRolloutNumberText()
{
    const unsigned nRandom = DrawSpreadingNumber(L"rollout", L"number");
    CString strText;
    // Six digits, padded with zeros: 1234567 leaves 234567 and gives "0.234567", while 42 gives
    // "0.000042".
    strText.Format(L"0.%06u", nRandom % kDrawSteps);
    return strText;
}
}

bool ParseRolloutNumber(const CString& strText, double& dNumber)
{
    if (strText.GetLength() < 3 || strText.GetLength() > 11 || strText.Left(2) != L"0.") return false;
    double dValue = 0, dScale = 1;
    for (int i = 2; i < strText.GetLength(); ++i) {
        if (strText[i] < L'0' || strText[i] > L'9') return false;
        dScale /= 10;
        // "0.25" adds 2 * 0.1, then 5 * 0.01.
        dValue += (strText[i] - L'0') * dScale;
    }
    dNumber = dValue;
    return true;
}

bool ParseRolloutDays(const CString& strText, int& nDays)
{
    // Two characters at most, so the sum cannot overflow. nDays may be changed even on failure:
    // "45" stores 45 and returns false.
    if (strText.IsEmpty() || strText.GetLength() > 2) return false;
    nDays = 0;
    for (int i = 0; i < strText.GetLength(); ++i) {
        if (strText[i] < L'0' || strText[i] > L'9') return false;
        nDays = nDays * 10 + (strText[i] - L'0');
    }
    return nDays >= 1 && nDays <= kMaxRolloutDays;
}

bool ParseRolloutStart(const CString& strText, int& nDate)
{
    const int kFirstCountedYear = 1601;
    int nRead = 0;
    // Dividing yyyymmdd by 10000 leaves the year: 20240315 gives 2024.
    if (!ParseListExpiry(strText, nRead) || nRead / 10000 < kFirstCountedYear) return false;
    nDate = nRead;
    return true;
}

double GetRolloutNumber()
{
    double dNumber = 0;
    if (ParseRolloutNumber(ReadSetting(kRolloutNumberKey, L""), dNumber)) return dNumber;
    const CString strDrawn = DrawRolloutNumberText();
    // Unwritten, the next run draws again: its day of a rollout may differ.
    if (WriteSetting(kRolloutNumberKey, strDrawn)) LogLine(L"rollout: this install drew the number " + strDrawn);
    ParseRolloutNumber(strDrawn, dNumber);
    return dNumber;
}
