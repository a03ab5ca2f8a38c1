/*
 * Brings an install folder to the point where an update is pending, runs the updater on it as a
 * separate process, and compares what is left on disk. The pending state is either written
 * directly as files, record and settings, or reached by pressing the real wizard's buttons.
 * Folders are compared as maps from relative path to contents, so a snapshot taken before a run
 * can be held against one taken after it. A run of "/install" leaves Quillora running, so
 * EndQuilloraOf comes between one run and the next.
 */
#include "InstallSupport.h"
#include "WizardDriver.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <prsht.h>

using namespace testsupport;

namespace installtest {

namespace {
// The last installation's rollback set stays; a rollback's own journal and
// backups inside it do not.
bool IsTransactionLeftover(const std::wstring& path)
{
    const std::wstring set = L"\\update\\update\\rollback\\";
    if (path.rfind(set, 0) == 0)
        return path.find(L"journal", set.size()) != std::wstring::npos || path.find(L"backup", set.size()) != std::wstring::npos;
    return path.find(L".partial~") != std::wstring::npos || path.find(L"\\update\\") == 0;
}
}

std::string Narrow(const std::wstring& text)
{
    return Utf8(text);
}

// Up to 64 bytes are given as they are; 65 bytes become a fingerprint followed by "65 bytes". Both
// sides of a comparison must pass through here.
std::string Contents(const std::string& bytes)
{
    // Programs and big files are compared by fingerprint, so that a failure
    // message stays readable.
    return bytes.size() <= 64 ? bytes : "sha1 " + Sha1Hex(bytes) + ", " + std::to_string(bytes.size()) + " bytes";
}

void StagePending(const UpdateScenario& s, const std::vector<StagedFile>& files, const char* pszFromVersion,
                  const wchar_t* pszToVersion)
{
    // The record is text with tabs between fields: two heading lines, then one line for each file.
    // "1.1.0 data" staged for \quillora.dat gives "file", 10, its fingerprint and the path.
    std::string manifest = std::string("Quillora staged update 1\ninstalled-version\t") + pszFromVersion + "\n";
    for (const StagedFile& f : files) {
        if (!f.oldBytes.empty()) s.Installed(f.path, f.oldBytes);
        WriteFile(s.InstallPath(L"\\update" + f.path), f.newBytes);
        manifest += "file\t" + std::to_string(f.newBytes.size()) + "\t" + Sha1Hex(f.newBytes) + "\t" + Utf8(f.path) + "\n";
    }
    WriteFile(s.InstallPath(L"\\update\\update\\manifest"), manifest);
    WriteIni(s.Install(), L"version", L"1.0.0");
    WriteIni(s.Install(), L"version-before-update", std::wstring(pszFromVersion, pszFromVersion + strlen(pszFromVersion)).c_str());
    WriteIni(s.Install(), L"update-cache", s.InstallPath(L"\\update").c_str());
    // Replaces the "version" written above, so the settings already name the new version while its
    // files still wait in the staging folder.
    WriteIni(s.Install(), L"version", pszToVersion);
}

FileMap InstalledFileMap(const UpdateScenario& s)
{
    FileMap files;
    for (const std::wstring& f : ListFiles(s.Install())) {
        // These change through the runs themselves, so with them no snapshot from before a run
        // could equal one from after it.
        if (f.rfind(L"\\update\\", 0) == 0 || f == L"\\quillora-starts.log" || f == L"\\quillora.quit" ||
            f == L"\\config\\update.ini" || f == L"\\config\\updater.log")
            continue;
        files[f] = Contents(ReadFile(s.InstallPath(f)));
    }
    return files;
}

FileMap StagedFileMap(const UpdateScenario& s)
{
    FileMap files;
    // The keys are relative to the staging folder, so a staged file has the same key as the
    // installed file it replaces.
    for (const std::wstring& f : ListFiles(s.InstallPath(L"\\update"))) files[f] = Contents(ReadFile(s.InstallPath(L"\\update" + f)));
    return files;
}

FileMap ExpectedNewSet(const FileMap& before, const std::vector<StagedFile>& files)
{
    FileMap after = before;
    // Replaces an installed file's entry or adds a new one. Removals are not applied: a file the
    // update drops is still in the result.
    for (const StagedFile& f : files) after[f.path] = Contents(f.newBytes);
    return after;
}

void ExpectNothingPendingOrLeft(const UpdateScenario& s)
{
    EXPECT_EQ(L"", s.Setting(L"update-cache"));
    EXPECT_EQ(std::vector<std::wstring>(), s.StagingLeftovers()) << "the staging folder is left";
    for (const std::wstring& f : ListFiles(s.Install())) {
        EXPECT_FALSE(IsTransactionLeftover(f)) << "left in the install folder: " << Narrow(f);
    }
}

DWORD RunInstall(const UpdateScenario& s, std::wstring& message)
{
    // Counted before the run, since the new Quillora may already have started by the time the
    // updater ends.
    const int nStarts = s.QuilloraStarts();
    const DWORD dwCode = RunAnsweringMessages(s.Updater(), L"/install", s.Install(), L"Updater", message);
    // Every run starts Quillora without waiting for it; until it has
    // started, nothing could end it again.
    if (dwCode != STILL_ACTIVE) WaitForQuilloraStarts(s, nStarts + 1);
    return dwCode;
}

std::wstring WizardStartMessage(const UpdateScenario& s)
{
    Process wizard(s.Updater(), L"", s.Install());
    HWND hShown = nullptr;
    std::wstring caption;
    // The search stops at the first matching window, so caption still belongs to hShown when it
    // decides below between message and wizard.
    WaitUntil([&] {
        for (HWND hWnd : WindowsOf(wizard.Id())) {
            caption = WindowText(hWnd);
            if (caption == L"Updater" || caption == L"Quillora Update") hShown = hWnd;
            if (hShown) return true;
        }
        return false;
    }, 10000);
    if (!hShown) return L"<neither the wizard nor a message>";
    if (caption == L"Updater") {
        std::wstring text = MessageBoxText(hShown);
        PressButton(hShown, IDOK);
        wizard.Wait(5000);
        return text;
    }
    // Posted, not sent: the cancel brings up a confirmation, and a sent message would not return
    // until that was answered, which happens only below.
    PostMessageW(hShown, WM_COMMAND, IDCANCEL, 0);
    HWND hAsk = WaitForWindow(wizard.Id(), L"Confirmation", 5000);
    if (hAsk) PressButton(hAsk, IDOK);
    wizard.Wait(5000);
    return std::wstring();
}

std::shared_ptr<void> HoldOpen(const std::wstring& path, DWORD dwShare)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, dwShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << "holding " << Narrow(path);
    // A shared_ptr calls its deleter for whatever value it holds, so a failed open, already
    // reported above, must be left out here.
    return std::shared_ptr<void>(h, [](HANDLE hHeld) {
        if (hHeld != INVALID_HANDLE_VALUE) CloseHandle(hHeld);
    });
}

bool StageThroughWizard(const UpdateScenario& s)
{
    const int kPageCheck = 1, kPageDownload = 2, kPageFinish = 3;
    Process wizard(s.Updater(), L"", s.Install());
    HWND hSheet = WaitForWizard(wizard.Id());
    if (!hSheet) return false;
    // A page enables Next only when its work is done, so the press waits up to 20 seconds for
    // that, and then for the page it leads to.
    auto next = [&](int nPage) {
        if (!WaitUntil([&] { return IsControlEnabled(hSheet, kWizNext); }, 20000)) return false;
        PressWizardButton(hSheet, PSBTN_NEXT);
        return WaitForPage(hSheet, nPage);
    };
    if (!next(kPageCheck) || !next(kPageDownload) || !next(kPageFinish)) return false;
    PressWizardButton(hSheet, PSBTN_FINISH);
    return wizard.Wait(10000) == 0;
}

bool WaitForQuilloraStarts(const UpdateScenario& s, int nStarts)
{
    // The wait ends at the wanted count or above it, but only the exact count is a success: with 2
    // expected and 3 found, the result is false at once.
    WaitUntil([&] { return s.QuilloraStarts() >= nStarts; }, 10000);
    return s.QuilloraStarts() == nStarts;
}

std::vector<std::wstring> DeletionsAtRestartIn(const std::wstring& folder)
{
    std::vector<std::wstring> found;
    DWORD dwBytes = 0;
    const wchar_t* const pszKey = L"System\\CurrentControlSet\\Control\\Session Manager";
    const wchar_t* const pszValue = L"PendingFileRenameOperations";
    // Asked first for the size and then for the data. A missing value, like any other failure,
    // gives an empty result.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, pszKey, pszValue, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &dwBytes) != ERROR_SUCCESS)
        return found;
    std::vector<wchar_t> names(dwBytes / sizeof(wchar_t) + 2, L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, pszKey, pszValue, RRF_RT_REG_MULTI_SZ, nullptr, names.data(), &dwBytes) != ERROR_SUCCESS)
        return found;
    // Both sides are put in lower case, as Windows paths ignore case; the name is returned as it
    // was stored.
    std::wstring lowerFolder = folder;
    CharLowerBuffW(&lowerFolder[0], static_cast<DWORD>(lowerFolder.size()));
    for (const wchar_t* psz = names.data(); *psz; psz += wcslen(psz) + 1) {
        std::wstring name(psz);
        CharLowerBuffW(&name[0], static_cast<DWORD>(name.size()));
        if (name.find(lowerFolder) != std::wstring::npos) found.push_back(psz);
    }
    return found;
}

void EndQuilloraOf(const UpdateScenario& s)
{
    s.EndQuillora();
    DeleteFileW(s.InstallPath(L"\\quillora.quit").c_str());
}

// Expects version 1.1.0, so it fits only updates staged to that version, which is the default of
// StagePending.
void ExpectTheNextRunsCompleteIt(const UpdateScenario& s, const FileMap& newSet)
{
    std::wstring message;
    EXPECT_EQ(0u, RunInstall(s, message));
    EXPECT_EQ(newSet, InstalledFileMap(s));
    EXPECT_EQ(L"1.1.0", s.Setting(L"version"));
    EndQuilloraOf(s);
    // What a run could not remove goes with a later one.
    EXPECT_EQ(0u, RunInstall(s, message));
    ExpectNothingPendingOrLeft(s);
    EndQuilloraOf(s);
}

bool HasRequested(const UpdateScenario& s, const std::string& path)
{
    // Kept in one vector, so that both iterators belong to the same container. The path must equal
    // a request in full.
    const std::vector<std::string> requests = s.Requests();
    return std::find(requests.begin(), requests.end(), path) != requests.end();
}

bool SetHostImmutable(const std::wstring& folder, bool bImmutable)
{
    const std::string unixFolder = UnixPath(folder);
    if (unixFolder.empty()) return false;
    const std::wstring probe = folder + L"\\probe";
    return RunHostTool(L"chattr", std::wstring(bImmutable ? L"+i \"" : L"-i \"") +
                                      std::wstring(unixFolder.begin(), unixFolder.end()) + L"\"",
                       L"C:\\", [&] {
                           // The change is judged by its effect: a new folder must be refused
                           // after "+i" and accepted after "-i". The folder must therefore exist
                           // and hold nothing named "probe", or the refusal would prove nothing. A
                           // probe that was created is removed again.
                           const bool bRefused = !CreateDirectoryW(probe.c_str(), nullptr);
                           if (!bRefused) RemoveDirectoryW(probe.c_str());
                           return bRefused == bImmutable;
                       });
}


} // namespace installtest
