// What the install tests share: a pending update staged as the finish page
// leaves it, the installed files as a map, and /install run to its end with
// its message answered.
#pragma once
#include "UpdateScenario.h"
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace installtest {

struct StagedFile {
    std::wstring path;      // item path, "\bin\tool.dll"
    std::string oldBytes;   // installed now; empty: not installed
    std::string newBytes;   // staged
};

// Relative path to contents (a fingerprint for more than 64 bytes).
using FileMap = std::map<std::wstring, std::string>;

// Installs the old files, stages the new ones, and records the update as the
// finish page does: the record of the staged files (sizes, fingerprints, the
// version installed before), that version, "update-cache", then "version".
void StagePending(const testsupport::UpdateScenario& s, const std::vector<StagedFile>& files,
                  const char* pszFromVersion = "1.0.0", const wchar_t* pszToVersion = L"1.1.0");

// Every file of the install folder outside the staging folder, but the
// stand-in's log and quit file and the settings (checked on their own).
FileMap InstalledFileMap(const testsupport::UpdateScenario& s);
// Every file of the staging folder.
FileMap StagedFileMap(const testsupport::UpdateScenario& s);
// The installed files once the staged ones are in place.
FileMap ExpectedNewSet(const FileMap& before, const std::vector<StagedFile>& files);
// No update pending, and no staging folder, journal, backup or partial file.
void ExpectNothingPendingOrLeft(const testsupport::UpdateScenario& s);

// Runs "/install" to its end; a message box it shows is answered with OK and
// its text kept in message (empty when none). Gives the exit code once the
// Quillora it starts has started.
DWORD RunInstall(const testsupport::UpdateScenario& s, std::wstring& message);
// Starts the wizard: the text of the message box it shows instead of
// opening, or empty once the wizard has opened (it is then cancelled).
std::wstring WizardStartMessage(const testsupport::UpdateScenario& s);
bool WaitForQuilloraStarts(const testsupport::UpdateScenario& s, int nStarts);
// Holds a file open with the given sharing until the result goes.
std::shared_ptr<void> HoldOpen(const std::wstring& path, DWORD dwShare);
// Runs the wizard through check, download and finish against the
// scenario's server, as a user would; true once it has closed.
bool StageThroughWizard(const testsupport::UpdateScenario& s);
// The files of a folder that the system is asked to delete at its next
// restart.
std::vector<std::wstring> DeletionsAtRestartIn(const std::wstring& folder);
// Ends the Quillora that a run started, and removes its quit file so that
// the next one runs.
void EndQuilloraOf(const testsupport::UpdateScenario& s);
// The next "/install" puts the update in place, and the one after it finds
// nothing left to remove.
void ExpectTheNextRunsCompleteIt(const testsupport::UpdateScenario& s, const FileMap& newSet);
bool HasRequested(const testsupport::UpdateScenario& s, const std::string& path);
// Makes a folder refuse every change, even to the host's administrator,
// or takes that back; false when the host cannot.
bool SetHostImmutable(const std::wstring& folder, bool bImmutable);
std::string Narrow(const std::wstring& text);
std::string Contents(const std::string& bytes);

} // namespace installtest
