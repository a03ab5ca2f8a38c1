#include "SilentCheck.h"
#include "DiagnosticLog.h"
#include <memory>

namespace {
// What the worker shares with the caller, which may stop waiting for it.
struct SilentRun {
    std::shared_ptr<CWorkerLink> pLink = std::make_shared<CWorkerLink>();
    CheckSettings settings;
    ICheckObserver* pObserver = nullptr;
    int nAnswer = 0;   // written under the link
    bool bListRead = false;   // likewise
};

UINT SilentCheckProc(LPVOID pParam)
{
    std::unique_ptr<std::shared_ptr<SilentRun>> pHandedOver(static_cast<std::shared_ptr<SilentRun>*>(pParam));
    std::shared_ptr<SilentRun> pRun = *pHandedOver;
    pRun->pLink->CheckIn();
    CheckResult result;
    CUpdateCheck(*pRun->pLink, pRun->settings, CheckForAnswer).Run(*pRun->pObserver, result);
    const bool bListRead = result.nOutcome == CheckUpdateOffered || result.nOutcome == CheckNoUpdate;
    pRun->pLink->IfAttached([&] {
        pRun->nAnswer = result.nOutcome == CheckUpdateOffered ? 1 : 0;
        pRun->bListRead = bListRead;
    });
    return 0;
}
}

int AnswerUpdateCheck(const CheckSettings& settings, DWORD dwMilliseconds, ICheckObserver& observer, bool* pbListRead)
{
    if (pbListRead) *pbListRead = false;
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
    if (bEnded && pbListRead) *pbListRead = pRun->bListRead;
    return bEnded ? pRun->nAnswer : 0;
}
