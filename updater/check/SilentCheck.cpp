#include "SilentCheck.h"
#include "CheckReport.h"
#include "DiagnosticLog.h"
#include <memory>

int AnswerUpdateCheck(const CheckSettings& settings, DWORD dwMilliseconds, ICheckObserver& observer,
                      UpdateEvent& report)
{
    report = CheckTimeoutReport(settings.strInstalledVersion);
    // Written by the worker under its link only, so never after the wait.
    struct Answer {
        int nAnswer = 0;
        UpdateEvent report;
    };
    auto pAnswer = std::make_shared<Answer>();
    ICheckObserver* pObserver = &observer;
    const WorkOutcome outcome = RunWorkWithin(dwMilliseconds, [pAnswer, settings, pObserver](CWorkerLink& link) {
        CheckResult result;
        CUpdateCheck(link, settings, CheckForAnswer).Run(*pObserver, result);
        const UpdateEvent ended = CheckReport(result, settings.strInstalledVersion);
        link.IfAttached([&] {
            if (result.nOutcome == CheckUpdateOffered) pAnswer->nAnswer = 1;
            pAnswer->report = ended;
        });
    });
    if (outcome == WorkOutcome::NotStarted) return 0;
    if (outcome == WorkOutcome::Late) {
        CString strLine;
        strLine.Format(L"check: no answer within %lu ms", dwMilliseconds);
        LogLine(strLine);
        return 0;
    }
    report = pAnswer->report;
    return pAnswer->nAnswer;
}
