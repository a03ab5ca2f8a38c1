// CUpdateCheck: the update check without any window. It fetches the update
// list (and, with list keys, its signature), reads it once into memory,
// verifies and loads those bytes, keeps what is to be updated and compares
// the versions. When the machine's policy holds the install to a release
// line that the list has left, the line's own list is checked the same way
// (ReleaseLine.h). The wizard and the silent check both run
// it on a worker thread and learn its progress through ICheckObserver.
#pragma once
#include "AfxString.h"
#include "AfxWorkerLink.h"
#include "ListKeyRotation.h"
#include "TrustedListKeys.h"
#include "ReleaseOffer.h"
#include "UpdateItem.h"
#include "UpdateList.h"
#include <wininet.h>
#include <string>
#include <vector>

enum CheckOutcome {
    CheckNoUpdate,          // the list was read and offers nothing newer
    CheckUpdateOffered,     // a newer version with files to download
    CheckConnectFailed,     // the update server cannot be reached
    CheckDownloadFailed,    // the list could not be downloaded
    CheckListFailed,        // the list (or its signature, or a control it gives) cannot be used
    CheckTurnedOff,         // the machine's policy turns updates off (or its ListKey is unusable): nothing was asked
    CheckListUntrusted,     // with list keys: no valid signature (missing, foreign, malformed), or expired
};

// What a check reads from the installation; FromInstallation gives the
// running program's own.
struct CheckSettings {
    CString strBaseURL;          // ends with "/"
    CString strInstallFolder;
    CString strStagingFolder;    // the list is received in its work folder, under a name of the run's own
    CString strInstalledVersion;
    std::vector<CString> listKeys;   // none: the list is not signed
    // listkeys.xml beside the list is read, and a rotation it offers from
    // keptRotation with listKeys is taken and kept in the settings.
    bool bFollowKeyRotations = false;
    // The machine's policy names the only key (rotations are then not followed).
    bool bListKeyPinned = false;
    KeptRotation keptRotation;
    // Keys that a rotation has retired, to name the one a refused list was
    // signed with.
    std::vector<CString> retiredKeys;
    // The machine's policy turns updates off, or names a list key that
    // cannot verify any list: nothing is asked.
    bool bUpdatesDisabled = false;
    OfferConditions offer;

    // For the wizard: neither the rollout nor a skipped version is honoured.
    static CheckSettings FromInstallation(ListKeySettingUse nKeySetting = HonourListKeySetting);
    // For a run without any window: the same, honouring the rollout with
    // this install's number (drawn and kept on first use) and the version
    // the user chose to skip.
    static CheckSettings ForSilentRun(ListKeySettingUse nKeySetting = HonourListKeySetting);
};

// How much of the tree a check prunes: the wizard needs every file to
// download, the silent check only the answer, so it hashes nothing unless
// the version is newer and stops at the first file that differs.
enum CheckDepth { CheckForDownload, CheckForAnswer };

// Told by the check's worker thread, in this order.
class ICheckObserver {
public:
    virtual ~ICheckObserver() = default;
    // The list's transfer has begun.
    virtual void OnDownloadingList() {}
    // A block of the list has arrived.
    virtual void OnListProgress(int nBytesSoFar, DWORD dwTotalLength) {}
    // The list has arrived (and is authentic); it is being read.
    virtual void OnAnalyzingList() {}
    // A proxy wants credentials: true to send the request again. Asked only
    // when the check was started with prompts allowed.
    virtual bool AskCredentials(HINTERNET hRequest) { return false; }
};

struct CheckResult {
    CheckOutcome nOutcome = CheckNoUpdate;
    CString strVersion;
    std::vector<CString> features;
    UpdateItem root;   // what is to be downloaded (an ItemTypeUpdate root)
    // The Windows a newer version with files to download needs, as people
    // name it ("6.2", "10"), when it is held back for that; the outcome is
    // then CheckNoUpdate.
    CString strNeedsWindows;
    // Files that left the release and are installed here (for the wizard's
    // record; /install removes each only while it is exactly the listed file).
    std::vector<ListedRemoval> removals;
    // The list's signature verified with one of the list keys: its sizes are
    // the publisher's (see DownloadSettings::bListSigned).
    bool bListSigned = false;
    // The update cannot be skipped: the list marks it important, or the
    // installed version is below the list's "required-below".
    bool bImportant = false;
    // The offered version lies below the installed one: a signed list that
    // returns Quillora to a release the publisher pulled back to.
    bool bDowngrade = false;
    // The base URL that the files of the list read are relative to: the
    // check's own, or the folder of the release line the policy holds to.
    CString strFilesBaseURL;
    // The line ("1.1") when the policy holds the install there while the
    // server offers a newer line and the line has nothing newer; the
    // outcome is then CheckNoUpdate.
    CString strHeldAtLine;
    // Why the list's request failed: its error status, or the system or
    // WinINet error when no answer came (0 when not known).
    DWORD dwListStatus = 0;
    DWORD dwListError = 0;
    CheckResult() { root.m_nType = ItemTypeUpdate; }
};

class CUpdateCheck {
public:
    // The link's stop ends the transfer in progress (Abandon on its owner).
    CUpdateCheck(CWorkerLink& link, const CheckSettings& settings, CheckDepth nDepth);

    // A credential prompt for the list's request (the wizard's); the silent
    // check never prompts, so a proxy that wants credentials fails it.
    void AllowCredentialPrompt() { m_bPrompt = true; }

    // Runs the whole check on the calling thread.
    void Run(ICheckObserver& observer, CheckResult& result);

private:
    void RunSteps(ICheckObserver& observer, CheckResult& result);
    // One list below strListBase (which ends with "/"): fetched, verified, read.
    CheckOutcome CheckList(ICheckObserver& observer, const CString& strListBase, CheckResult& result);
    void CheckReleaseLine(ICheckObserver& observer, CheckResult& result);
    CheckOutcome FetchList(ICheckObserver& observer, const CString& strListBase, std::string& list);
    CheckOutcome CheckListSignature(const CString& strListBase, const std::string& list);
    void TakeKeyRotations();
    bool FetchListKeys(std::string& text);
    void LogRetiredSigner(const std::string& list, const std::string& signature);
    CheckOutcome FetchListSignature(const CString& strListBase, std::string& signature);
    CheckOutcome ReadList(const std::string& list, CheckResult& result);
    CheckOutcome DecideOffer(CheckResult& result, const ListTerms& terms);
    bool IsVersionToOffer(const CString& strVersion, const ListTerms& terms, bool bListSigned, bool& bDowngrade) const;

    CWorkerLink& m_link;
    CheckSettings m_settings;
    CheckDepth m_nDepth;
    bool m_bPrompt = false;
    CString m_strFetchFailure;   // why the list's request failed, for the log
    // Why the list's request failed: its status (a refused request), or the
    // system or WinINet error when no answer came; 0 when not known.
    DWORD m_dwFetchStatus = 0;
    DWORD m_dwFetchError = 0;
    OfferVerdict m_nVerdict = OfferOpen;   // on the newer version of the list read last
    bool m_bKeyRotationsRead = false;      // listkeys.xml is read once a check, before the first list's signature
};
