/*
 * Turns exceptions caught in ForEachIndexInParallel into log lines, on the thread that caught
 * them.
 */
#include "ParallelWork.h"
#include "DiagnosticLog.h"

void LogParallelItemException(size_t nItem, size_t nCount, const char* pszWhat)
{
    CString strLine;
    // Indexes count from 0, the log from 1: index 0 of 5 reads "item 1 of 5".
    strLine.Format(L"parallel work: item %u of %u ended with an exception: %s; the item failed",
                   static_cast<unsigned>(nItem + 1), static_cast<unsigned>(nCount), ExceptionTextForLog(pszWhat).GetString());
    LogLine(strLine);
}

void LogParallelStartFailure(const char* pszWhat)
{
    LogLine(L"parallel work: a helper thread did not start (" + ExceptionTextForLog(pszWhat) + L"); fewer threads do the work");
}
