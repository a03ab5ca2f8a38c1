#include "PendingUpdate.h"
#include "DiagnosticLog.h"
#include "FolderTree.h"
#include "Settings.h"
#include "StagedManifest.h"

bool RecordPendingUpdate(const UpdateItem& root, const CString& strNewVersion, const std::vector<ListedRemoval>& removals)
{
    const CString strStaging = GetUpdateFolder();
    // The deferred installation puts in place exactly the files recorded
    // here; without the record nothing is marked pending.
    if (!MakeRealFolder(strStaging) || !MakeRealFolder(GetUpdateWorkFolder())) {
        LogLine(L"recording the staged files: the staging folder is not a real folder");
        return false;
    }
    StagedManifest manifest;
    manifest.strInstalledVersion = GetInstalledVersion();
    manifest.files = StagedFilesOf(root, strStaging);
    for (const ListedRemoval& removal : removals) manifest.removals.push_back({ removal.strPath, removal.strFingerprint });
    if (!WriteStagedManifest(GetStagedManifestPath(), manifest)) {
        LogFailure(L"recording the staged files", L"WriteFile", GetLastError());
        return false;
    }
    // The installed version where a discard always finds it; then
    // "update-cache": "version" must never name a version whose files are
    // not waiting for the deferred installation.
    if (!WriteSetting(kVersionBeforeUpdateKey, manifest.strInstalledVersion)) {
        LogFailure(L"recording the installed version", L"WritePrivateProfileStringW", GetLastError());
        return false;
    }
    if (!WriteSetting(L"update-cache", strStaging) || ReadSetting(L"update-cache", L"") != strStaging) {
        // A value that did not survive (a path the settings file's code page
        // cannot hold) must not leave the wizard refusing to start.
        LogLine(L"the pending update could not be recorded in the settings");
        WriteSetting(L"update-cache", L"");
        return false;
    }
    if (!WriteSetting(L"version", strNewVersion)) {
        LogFailure(L"recording the staged version", L"WritePrivateProfileStringW", GetLastError());
        return true;   // pending all the same: its files are recorded
    }
    LogLine(L"version " + strNewVersion + L" staged");
    return true;
}
