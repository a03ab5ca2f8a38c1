// Where everything lives, and the settings file config\update.ini.
// Folders carry no trailing backslash; item paths begin with one, and paths
// and URLs are joined by plain concatenation.
#pragma once
#include "AfxString.h"

// The install folder: the folder of the running executable.
CString GetModuleFolder();
// Install folder + "\config\update.ini".
CString GetSettingsPath();
// Install folder + "\update", the staging folder.
CString GetUpdateFolder();
// Staging folder + "\update": no item path may begin with the staging
// folder's name, so no staged file can ever lie here. Holds the record of the
// staged files, the file being downloaded, and the installation's journal and
// backups.
CString GetUpdateWorkFolder();
// Work folder + "\rollback": what the last installation replaced and
// removed, kept until the next one so that "/rollback" can put it back. The
// staging folder's clean-ups leave it.
CString GetRollbackSetFolder();
// Install folder + "\config\updater.log", the diagnostic log.
CString GetDiagnosticLogPath();

// Key in section "Settings"; a missing key (or file) gives the default, a key
// present with an empty value gives the empty text. Values are cut to 254
// characters.
CString ReadSetting(const wchar_t* pszKey, const wchar_t* pszDefault);
// False (and a line in the diagnostic log) when the file could not be written.
bool WriteSetting(const wchar_t* pszKey, const wchar_t* pszValue);
// Writes the value only where pfnReplaces(current value, new value) allows
// it, reading and writing under one hold of the settings' lock, so that
// another run cannot write between the two. False when it was not allowed
// or could not be written (that one logged).
bool ReplaceSetting(const wchar_t* pszKey, const wchar_t* pszValue,
                    bool (*pfnReplaces)(const CString& strCurrent, const CString& strNew));

// The base URL of the update server, read once per process: the machine
// policy's "UpdateURL" when it has one, else the setting "UpdateURL".
CString GetUpdateURL();
// The installed version ("version", default "1.0.0"), read once per process.
CString GetInstalledVersion();

// The version whose files were installed when the pending update was
// recorded; what "version" goes back to when the update is discarded.
extern const wchar_t* const kVersionBeforeUpdateKey;
// The version the user chose not to be offered by the runs nobody watches
// ("/check", "/download"): that one and any lower, until a higher appears;
// a rollback records the version it left. An important update passes over it.
extern const wchar_t kSkippedVersionKey[];

// Built-in default of "UpdateURL".
extern const wchar_t* const kDefaultUpdateURL;
