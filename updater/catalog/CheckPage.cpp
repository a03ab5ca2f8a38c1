#include "CheckPage.h"
#include "CredentialPrompt.h"
#include "FolderTree.h"
#include "HttpDownloader.h"
#include "InstalledItems.h"
#include "ListKeys.h"
#include "ListShape.h"
#include "ListSignature.h"
#include "MainWnd.h"
#include "ResString.h"
#include "WizardButtons.h"
#include "Settings.h"
#include "UpdateList.h"
#include "UpdaterApp.h"
#include "Version.h"
#include "resource.h"
#include <algorithm>
#include <new>

BEGIN_MESSAGE_MAP(CCheckPage, CPropertyPage)
    ON_MESSAGE(UM_ASK_CREDENTIALS, &CCheckPage::OnAskCredentials)
END_MESSAGE_MAP()

namespace {
const int kFeatureLinesShown = 5;

// Grows by one each time the status line gains a dot; never reset.
int g_nDotStep = 1;

// One run of the check worker. Everything it does to the page or the sheet
// goes through the link, so nothing happens once the wizard has gone.
struct CheckRun {
    std::shared_ptr<CWorkerLink> pLink;
    CCheckPage* pPage = nullptr;
    CMainWnd* pSheet = nullptr;
    bool bSilent = true;

    // Interactive runs only: an action on the page or the sheet.
    template <class Action>
    void OnWindows(Action action)
    {
        if (!bSilent) pLink->IfAttached(action);
    }
    void Report(UINT nMessage)
    {
        OnWindows([&] { ::SendMessageW(pSheet->m_hWnd, nMessage, 0, 0); });
    }
    void SetStatus(UINT nIDText)
    {
        OnWindows([&] { pPage->m_stcStatus.SetWindowText(LoadResString(nIDText)); });
    }
};

// Reports a failure of the list's transfer and ends the run.
UINT EndWith(CheckRun& run, CHttpDownloader& downloader, UINT nMessage)
{
    downloader.Close();
    run.Report(nMessage);
    return 0;
}

// Interactive runs only: the system's credential prompt, shown by the page.
bool AskForCredentials(HINTERNET hRequest, void* pContext)
{
    CheckRun* pRun = static_cast<CheckRun*>(pContext);
    LRESULT nAgain = 0;
    pRun->OnWindows([&] { nAgain = pRun->pPage->SendMessage(UM_ASK_CREDENTIALS, 0, reinterpret_cast<LPARAM>(hRequest)); });
    return nAgain != 0;
}

void ListProgressProc(int /*nBlockSize*/, int nBytesSoFar, DWORD dwTotalLength, void* pContext)
{
    CheckRun* pRun = static_cast<CheckRun*>(pContext);
    if (!pRun || !pRun->pPage) return;
    int nThreshold = (static_cast<int>(dwTotalLength) / 10) * g_nDotStep;
    if (nBytesSoFar < nThreshold || pRun->bSilent) return;
    ++g_nDotStep;
    pRun->OnWindows([&] {
        CString strStatus;
        pRun->pPage->m_stcStatus.GetWindowText(strStatus);
        pRun->pPage->m_stcStatus.SetWindowText(strStatus + L".");
    });
}

// The list's detached signature, fetched from beside it on the server; a
// body larger than any signature fails.
bool FetchListSignature(CheckRun& run, const CString& strPath)
{
    CHttpDownloader downloader;
    downloader.m_nMaxLength = kMaxListSignatureBytes;
    const bool bOpened = downloader.Open(GetUpdateURL() + L"updatelist.xml.sig");
    // Named after Open, so that a stop requested while it ran still counts.
    CTransferStopScope stopScope(*run.pLink, downloader.GetStopEvent());
    const bool bFetched = bOpened && downloader.DownloadToFile(strPath, nullptr, nullptr);
    downloader.Close();
    return bFetched;
}

// With keys configured, a list counts only when one of them verifies its
// signature; checked before the list reaches the parser.
bool IsListAuthentic(CheckRun& run, const CString& strList, const std::vector<CString>& keys)
{
    if (keys.empty()) return true;
    const CString strSignature = strList + L".sig";
    CString strProblem;
    return FetchListSignature(run, strSignature) &&
           VerifyListSignature(strList, strSignature, keys, strProblem) == ListSignatureValid;
}

// Whether the list offers an update. The wizard must know every file to
// download, so it prunes the whole tree; the silent check needs only the
// answer: nothing is hashed unless the version is newer, and hashing stops
// at the first file that differs or is missing.
bool DecideOffer(const CheckRun& run, const CString& strVersion, UpdateItem& root)
{
    const CString strInstallFolder = GetModuleFolder();
    DropUnstorableItems(root, strInstallFolder);
    if (run.bSilent) return CompareVersions(strVersion, GetInstalledVersion()) > 0 && HasItemToUpdate(root, strInstallFolder);
    PruneInstalledItemsIn(root, strInstallFolder);
    return CompareVersions(strVersion, GetInstalledVersion()) > 0 && root.GetSubItemCount() > 0;
}

// Hands what the worker read to the sheet, as one step under the link: the
// tree moves whole, whatever its size.
bool PublishOutcome(CheckRun& run, CString& strVersion, UpdateItem& root, bool bOnOffer)
{
    return run.pLink->IfAttached([&] {
        run.pSheet->m_strNewVersion = std::move(strVersion);
        UpdateItem& sheetRoot = run.pSheet->m_rootItem;
        sheetRoot.m_subItems.swap(root.m_subItems);
        for (UpdateItem* pItem : sheetRoot.m_subItems) pItem->m_pParent = &sheetRoot;
        // The sheet's own items, if any, go with the worker's tree.
        for (UpdateItem* pItem : root.m_subItems) pItem->m_pParent = &root;
        if (bOnOffer) GetUpdaterApp()->m_nCheckResult = 1;
    });
}
}

UINT CheckThreadProc(LPVOID pParam)
{
    CCheckPage* pPage = static_cast<CCheckPage*>(pParam);
    if (!pPage) return 0;
    CheckRun run;
    run.pLink = pPage->m_pWorkerLink;
    run.pLink->CheckIn();
    bool bAttached = run.pLink->IfAttached([&] {
        CUpdaterApp* pApp = GetUpdaterApp();
        run.pSheet = pApp ? static_cast<CMainWnd*>(pApp->m_pMainWnd) : nullptr;
        run.bSilent = !pApp || pApp->m_bCheckMode;
    });
    if (!bAttached || !run.pSheet) return 0;
    run.pPage = pPage;

    CHttpDownloader downloader;
    downloader.m_nMaxLength = kMaxListBytes;
    // The silent check never prompts: a proxy that wants credentials is a
    // failed check there.
    if (!run.bSilent) {
        downloader.m_pfnCredentialPrompt = AskForCredentials;
        downloader.m_pCredentialContext = &run;
    }
    bool bOpened = downloader.Open(GetUpdateURL() + L"updatelist.xml");
    // Named after Open, so that a stop requested while it ran still counts.
    CTransferStopScope stopScope(*run.pLink, downloader.GetStopEvent());
    if (!bOpened) return EndWith(run, downloader, UM_CONNECT_FAILED);

    run.SetStatus(IDS_DOWNLOADING_LIST);
    // A link in the staging folder's place is removed, never written through.
    if (IsLinkPath(GetUpdateFolder())) MakeRealFolder(GetUpdateFolder());
    CString strList = GetUpdateFolder() + L"\\updatelist.xml";
    if (!downloader.DownloadToFile(strList, ListProgressProc, &run)) return EndWith(run, downloader, UM_DOWNLOAD_FAILED);

    const std::vector<CString> keys = GetListKeys();
    if (!IsListAuthentic(run, strList, keys)) return EndWith(run, downloader, UM_LIST_FAILED);

    run.SetStatus(IDS_ANALYZING_LIST);
    CString strVersion, strExpires;
    std::vector<CString> features;
    UpdateItem root;
    root.m_nType = ItemTypeUpdate;
    bool bOnOffer = false;
    try {
        if (!LoadUpdateList(strList, strVersion, features, root, &strExpires))
            return EndWith(run, downloader, UM_LIST_FAILED);
        if (!keys.empty() && !IsListExpiryAcceptable(strExpires, TodayAsDate()))
            return EndWith(run, downloader, UM_LIST_FAILED);
        bOnOffer = DecideOffer(run, strVersion, root);
    } catch (const std::bad_alloc&) {
        // A list that the memory left cannot hold is a list that cannot be read.
        return EndWith(run, downloader, UM_LIST_FAILED);
    }
    if (!PublishOutcome(run, strVersion, root, bOnOffer)) return 0;

    if (bOnOffer) {
        run.OnWindows([&] {
            run.pPage->ShowCheckResult(true, run.pSheet->m_strNewVersion, &features);
            EnableWizardNext(run.pSheet);
        });
    } else {
        run.OnWindows([&] {
            run.pPage->ShowCheckResult(false, CString(), nullptr);
            run.pSheet->m_bCloseWithoutConfirm = true;
            run.pSheet->SetWizardButtons(PSWIZB_FINISH);
        });
    }
    downloader.Close();
    return 0;
}

CCheckPage::CCheckPage()
    : CPropertyPage(IDD_CHECK), m_pWorkerLink(std::make_shared<CWorkerLink>())
{
    m_strHeaderTitle = LoadResString(IDS_CHECK_TITLE);
    m_strHeaderSubTitle = LoadResString(IDS_CHECK_SUBTITLE);
}

CCheckPage::~CCheckPage()
{
    StopWorker();
}

void CCheckPage::DoDataExchange(CDataExchange* pDX)
{
    CPropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_CHECK_STATUS, m_stcStatus);
    DDX_Control(pDX, IDC_CHECK_CONTENT, m_stcContent);
    DDX_Control(pDX, IDC_FEATURES_TITLE, m_stcFeaturesTitle);
    const int nFeatureIds[kFeatureLinesShown] = { IDC_FEATURE1, IDC_FEATURE2, IDC_FEATURE3, IDC_FEATURE4, IDC_FEATURE5 };
    for (int i = 0; i < kFeatureLinesShown; ++i) DDX_Control(pDX, nFeatureIds[i], m_stcFeatures[i]);
}

BOOL CCheckPage::OnInitDialog()
{
    CDialog::OnInitDialog();
    StartCheckWorker();
    DisableWizardNext(GetParent());
    m_stcContent.SetWindowText(LoadResString(IDS_CHECK_CONTENT));
    m_stcStatus.SetWindowText(LoadResString(IDS_CONNECTING));
    m_stcFeaturesTitle.ShowWindow(SW_HIDE);
    for (CStatic& stcFeature : m_stcFeatures) stcFeature.ShowWindow(SW_HIDE);
    return TRUE;
}

void CCheckPage::StartCheckWorker()
{
    m_hWorkerThread = StartWorkerThread(CheckThreadProc, this, m_pCheckThread);
}

void CCheckPage::StopWorker()
{
    m_pWorkerLink->Abandon(m_hWorkerThread);
}

LRESULT CCheckPage::OnAskCredentials(WPARAM, LPARAM lParam)
{
    return PromptForCredentials(GetParent()->GetSafeHwnd(), reinterpret_cast<HINTERNET>(lParam)) ? 1 : 0;
}

void CCheckPage::ShowCheckResult(bool bFound, const CString& strVersion, const std::vector<CString>* pFeatures)
{
    if (!bFound) {
        if (m_stcStatus.GetSafeHwnd()) m_stcStatus.SetWindowText(LoadResString(IDS_NO_NEW_VERSION));
        return;
    }
    if (!pFeatures) return;
    m_stcStatus.SetWindowText(LoadResString(IDS_NEW_VERSION) + strVersion);
    if (pFeatures->empty()) return;
    m_stcFeaturesTitle.SetWindowText(LoadResString(IDS_NEW_FEATURES));
    m_stcFeaturesTitle.ShowWindow(SW_SHOW);
    size_t nShown = std::min<size_t>(pFeatures->size(), kFeatureLinesShown);
    for (size_t i = 0; i < nShown; ++i) {
        m_stcFeatures[i].SetWindowText(CString(L"    ") + (*pFeatures)[i]);
        m_stcFeatures[i].ShowWindow(SW_SHOW);
    }
}
