#include "SilentCheck.h"
#include "CheckReport.h"
#include "DiagnosticLog.h"
#include <memory>

namespace {
// What the worker shares with the caller, which may stop waiting for it.
struct SilentRun {
    std::shared_ptr<CWorkerLink> pLink = std::make_shared<CWorkerLink>();
    CheckSettings settings;
    ICheckObserver* pObserver = nullptr;
    int nAnswer = 0;   // written under the link
    UpdateEvent report;   // likewise
};

UINT SilentCheckProc(LPVOID pParam)
{
    std::unique_ptr<std::shared_ptr<SilentRun>> pHandedOver(static_cast<std::shared_ptr<SilentRun>*>(pParam));
    std::shared_ptr<SilentRun> pRun = *pHandedOver;
    pRun->pLink->CheckIn();
    CheckResult result;
    CUpdateCheck(*pRun->pLink, pRun->settings, CheckForAnswer).Run(*pRun->pObserver, result);
    const UpdateEvent report = CheckReport(result, pRun->settings.strInstalledVersion);
    pRun->pLink->IfAttached([&] {
        if (result.nOutcome == CheckUpdateOffered) pRun->nAnswer = 1;
        pRun->report = report;
    });
    return 0;
}
}

int AnswerUpdateCheck(const CheckSettings& settings, DWORD dwMilliseconds, ICheckObserver& observer,
                      UpdateEvent& report)
{
    report = CheckTimeoutReport(settings.strInstalledVersion);
    auto pRun = std::make_shared<SilentRun>();
    pRun->settings = settings;
    pRun->pObserver = &observer;
    auto pHandedOver = std::make_unique<std::shared_ptr<SilentRun>>(pRun);
    CWinThread* pThread = nullptr;
    CHandle hWorker = StartWorkerThread(SilentCheckProc, pHandedOver.get(), pThread);
    if (!pThread) return 0;
    pHandedOver.release();   // the worker's now
    const bool bEnded = hWorker && WaitForSingleObject(hWorker.Get(), dwMilliseconds) == WAIT_OBJECT_0;
    pRun->pLink->Abandon(hWorker.Get());
    if (!bEnded) {
        CString strLine;
        strLine.Format(L"check: no answer within %lu ms", dwMilliseconds);
        LogLine(strLine);
    }
    if (bEnded) report = pRun->report;
    return bEnded ? pRun->nAnswer : 0;
}
